#include "analysis.h"

#include <algorithm>
#include <cmath>

#include "conditioning.h"
#include "tone_bursts.h"

namespace inspect {
namespace {

BurstKind receiverKind(Receiver r) {
    switch (r) {
        case Receiver::Clip:
            return BurstKind::V23;
        case Receiver::Class:
            return BurstKind::Bell202;
        case Receiver::Dtmf:
            return BurstKind::Dtmf;
    }
    return BurstKind::Unknown;
}

bool sameMessage(const FoundMessage& a, const FoundMessage& b) {
    return a.channel == b.channel && a.message.bytes == b.message.bytes &&
           std::abs(a.time - b.time) < 1.0;
}

}  // namespace

Analysis Analyse(const SignalSet& set, std::optional<double> givenRate) {
    Analysis a;
    a.samples = set.samples();
    std::vector<BurstTones> tones;
    for (int c = 0; c < kChannels; ++c) {
        // The filter's corner moves with the rate, which is not known yet;
        // a few hertz either way make no difference.
        a.highPassed[c] = HighPass(set.channels[c], givenRate.value_or(kDefaultRate));
        auto& report = a.channels[c];
        report.stats =
            MeasureChannel(set.channels[c], a.highPassed[c], givenRate.value_or(kDefaultRate));
        const std::span<const float> hp(a.highPassed[c]);
        for (const auto& b : report.stats.bursts) {
            const auto t = ClassifyBurst(hp.subspan(b.start, b.end - b.start));
            report.burstKinds.push_back(t.kind);
            tones.push_back(t);
        }
        // Caller-ID tones the level did not show, in a noisy channel. Where
        // the level caught only pieces of them, the tones' stretch replaces
        // the pieces.
        std::vector<Burst> toned;
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k)
            if (report.burstKinds[k] != BurstKind::Unknown) toned.push_back(report.stats.bursts[k]);
        for (const auto& b :
             FindToneBursts(hp, givenRate.value_or(kDefaultRate), toned, report.stats.noiseRms)) {
            const auto t = ClassifyBurst(hp.subspan(b.start, b.end - b.start));
            if (t.kind == BurstKind::Unknown) continue;
            for (std::size_t k = report.stats.bursts.size(); k-- > 0;) {
                const auto& piece = report.stats.bursts[k];
                if (piece.start < b.end && b.start < piece.end) {
                    report.stats.bursts.erase(report.stats.bursts.begin() + k);
                    report.burstKinds.erase(report.burstKinds.begin() + k);
                }
            }
            const auto at =
                std::upper_bound(report.stats.bursts.begin(), report.stats.bursts.end(), b,
                                 [](const Burst& x, const Burst& y) { return x.start < y.start; });
            report.burstKinds.insert(report.burstKinds.begin() + (at - report.stats.bursts.begin()),
                                     t.kind);
            report.stats.bursts.insert(at, b);
            tones.push_back(t);
        }
    }
    a.rate = givenRate ? RateEstimate{*givenRate, "given"} : CombineRates(tones);

    for (int c = 0; c < kChannels; ++c) {
        a.at8k[c] = To8k(a.highPassed[c], a.rate.hz);
        const auto& report = a.channels[c];
        std::vector<Stretch> fsk;
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto kind = report.burstKinds[k];
            if (kind != BurstKind::V23 && kind != BurstKind::Bell202) continue;
            const auto& b = report.stats.bursts[k];
            const double scale = 8000.0 / a.rate.hz;
            const auto start = static_cast<std::size_t>(b.start * scale);
            fsk.push_back(
                {start > 800 ? start - 800 : 0, static_cast<std::size_t>(b.end * scale) + 800});
        }
        for (auto& m : DecodeChannel(a.at8k[c], fsk)) {
            FoundMessage f;
            f.channel = c;
            f.standard = receiverKind(m.receiver);
            const double end = m.position * a.rate.hz / 8000.0;  // in the file's samples
            f.time = m.position / 8000.0;
            // Its burst: the last one that starts before the receiver had it.
            for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
                const auto& b = report.stats.bursts[k];
                if (b.start > end) break;
                f.time = b.start / a.rate.hz;
                f.level = b.rms;
                f.snrDb = b.snrDb;
                // The tones name the standard: the V.23 and Bell 202
                // receivers each decode the other's bursts.
                if (m.receiver != Receiver::Dtmf && report.burstKinds[k] != BurstKind::Unknown &&
                    report.burstKinds[k] != BurstKind::Dtmf)
                    f.standard = report.burstKinds[k];
            }
            f.message = std::move(m);
            const bool seen = std::any_of(a.messages.begin(), a.messages.end(),
                                          [&](const FoundMessage& o) { return sameMessage(o, f); });
            if (!seen) a.messages.push_back(std::move(f));
        }
    }
    Decide(a);
    return a;
}

}  // namespace inspect
