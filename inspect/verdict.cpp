#include <algorithm>
#include <cstdio>
#include <string>

#include "analysis.h"

namespace inspect {
namespace {

// Below these a burst is too weak or too noisy for a receiver to follow.
constexpr double kWeakRms = 3;  // sample steps
constexpr double kNoisyDb = 12;

std::string channelList(const std::vector<int>& channels) {
    std::string s;
    for (int c : channels) s += (s.empty() ? "" : ", ") + std::to_string(c);
    return s;
}

}  // namespace

const char* VerdictName(Verdict v) {
    switch (v) {
        case Verdict::Valid:
            return "valid";
        case Verdict::Corrupt:
            return "corrupt";
        case Verdict::Undecoded:
            return "undecoded";
        case Verdict::NoBurst:
            return "no-burst";
        case Verdict::NoSignal:
            return "no-signal";
    }
    return "no-signal";
}

void Decide(Analysis& a) {
    for (const auto& m : a.messages)
        if (m.message.checksumOk) {
            a.verdict = Verdict::Valid;
            a.reason = std::string("a valid caller-ID message was received (") +
                       StandardName(m.standard) + ", channel " + std::to_string(m.channel) +
                       ", number " + (m.message.number.empty() ? "withheld" : m.message.number) +
                       ")";
            return;
        }
    for (const auto& m : a.messages)
        if (!m.message.checksumOk) {
            a.verdict = Verdict::Corrupt;
            a.reason = std::string(
                           "a caller-ID burst was present but its message is corrupt "
                           "(bad checksum; ") +
                       StandardName(m.standard) + ", channel " + std::to_string(m.channel) + ")";
            return;
        }
    // Bursts with caller-ID tones, or short ones that may be bursts lost in noise.
    std::vector<int> toned, weak, noisy;
    bool anySignal = false;
    for (int c = 0; c < kChannels; ++c) {
        const auto& ch = a.channels[c];
        anySignal |= ch.stats.rms >= 0.5 || !ch.stats.bursts.empty();
        for (std::size_t k = 0; k < ch.stats.bursts.size(); ++k) {
            const auto& b = ch.stats.bursts[k];
            if (ch.burstKinds[k] != BurstKind::Unknown) {
                toned.push_back(c);
                if (b.rms < kWeakRms) weak.push_back(c);
                if (b.snrDb < kNoisyDb) noisy.push_back(c);
            }
        }
    }
    if (!toned.empty()) {
        a.verdict = Verdict::Undecoded;
        if (!weak.empty())
            a.reason =
                "a caller-ID burst was present but could not be decoded: too weak (channel " +
                channelList(weak) + ")";
        else if (!noisy.empty())
            a.reason =
                "a caller-ID burst was present but could not be decoded: too noisy "
                "(channel " +
                channelList(noisy) + ")";
        else
            a.reason =
                "a caller-ID burst was present but could not be decoded: no message "
                "structure in it (channel " +
                channelList(toned) + ")";
        return;
    }
    if (anySignal) {
        a.verdict = Verdict::NoBurst;
        a.reason = "no caller-ID burst on any channel";
        return;
    }
    a.verdict = Verdict::NoSignal;
    a.reason = "the files hold no signal at all";
}

}  // namespace inspect
