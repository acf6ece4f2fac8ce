#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "inspect/receivers/checksum_repair.h"
#include "inspect/verdict/analysis.h"
#include "inspect/verdict/likely_causes.h"

namespace inspect {
namespace {

// A message's timing, when it breaks its standard's, belongs in the verdict:
// it may be why a box missed a message that is otherwise fine.
std::string timingFlag(const FoundMessage& m) {
    return m.timing.ok ? std::string() : "; its timing is off: " + m.timing.fault;
}

// A number, or the reason the exchange gave for sending none: a valid
// message carries one of them (message_fields.h).
std::string numberWords(const Message& m) {
    if (!m.number.empty()) return "number " + m.number;
    if (m.numberAbsent == "P") return "number withheld by the caller";
    if (m.numberAbsent == "O") return "number unavailable to the exchange";
    return "number withheld";  // DTMF: B or D without the digits of a reason
}

std::string corruption(const Message& m) {
    if (!m.checksumOk) return "bad checksum";
    return "its checksum holds, but " + m.fieldFault;
}

bool isBurstCause(const Cause& c) {
    for (const char* kind : {"cut-start", "cut-end", "rate", "sender", "weak", "noisy", "clipping"})
        if (c.kind == kind) return true;
    return false;
}

}  // namespace

const char* VerdictName(Verdict v) {
    switch (v) {
        case Verdict::Valid:
            return "valid";
        case Verdict::Corrupt:
            return "corrupt";
        case Verdict::Incomplete:
            return "incomplete";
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
        if (IsValid(m.message)) {
            a.verdict = Verdict::Valid;
            a.reason = std::string("a valid caller-ID message was received (") +
                       StandardName(m.standard) + ", channel " + std::to_string(m.channel) + ", " +
                       numberWords(m.message) +
                       (m.message.repairedBits > 0 ? "; " + RepairWords(m.message.repairedBits)
                                                   : std::string()) +
                       ")" + timingFlag(m);
            return;
        }
    for (const auto& m : a.messages)
        if (!m.message.incomplete && !IsValid(m.message)) {
            a.verdict = Verdict::Corrupt;
            a.reason = "a caller-ID burst was present but its message is corrupt (" +
                       corruption(m.message) + "; " + StandardName(m.standard) + ", channel " +
                       std::to_string(m.channel) + ")" + timingFlag(m);
            return;
        }
    for (const auto& m : a.messages)
        if (m.message.incomplete) {
            // DTMF has no checksum: a number with a digit missing or in doubt
            // would pass for another number, so it is never valid.
            a.verdict = Verdict::Incomplete;
            a.reason = std::string("a caller-ID message was received incomplete (") +
                       StandardName(m.standard) + ", channel " + std::to_string(m.channel) +
                       ", heard " + (m.message.heard.empty() ? "no digits" : m.message.heard) +
                       "): " + (m.message.notes.empty() ? "" : m.message.notes.front()) +
                       timingFlag(m);
            return;
        }
    std::set<int> toned;
    for (int c = 0; c < kChannels; ++c)
        for (const auto kind : a.channels[c].burstKinds)
            if (kind != BurstKind::Unknown) toned.insert(c);
    if (!toned.empty()) {
        a.verdict = Verdict::Undecoded;
        a.reason = "a caller-ID burst was present but could not be decoded: ";
        const auto cause = std::find_if(a.causes.begin(), a.causes.end(), isBurstCause);
        if (cause != a.causes.end()) {
            a.reason += cause->text;
        } else {
            std::string list;
            for (int c : toned) list += (list.empty() ? "" : ", ") + std::to_string(c);
            a.reason += "no message structure in it (channel " + list + ")";
        }
        return;
    }
    if (HasSignal(a)) {
        a.verdict = Verdict::NoBurst;
        a.reason = "no caller-ID burst on any channel";
        return;
    }
    a.verdict = Verdict::NoSignal;
    a.reason = "the files hold no signal at all";
}

}  // namespace inspect
