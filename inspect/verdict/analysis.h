#pragma once
// Everything the inspector finds in one recording: statistics and bursts
// per channel, the rate, the messages decoded, and the verdict.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/events/calls.h"
#include "inspect/events/line_events.h"
#include "inspect/events/timing_rules.h"
#include "inspect/reading/channel_stats.h"
#include "inspect/reading/rate_estimate.h"
#include "inspect/reading/signal_set.h"
#include "inspect/receivers/decoder.h"

namespace inspect {

enum class Verdict { Valid, Corrupt, Incomplete, Undecoded, NoBurst, NoSignal };

struct FoundMessage {
    int channel = 0;
    BurstKind standard = BurstKind::Unknown;
    double time = 0;   // seconds from the file's start: the start of its burst
    double end = 0;    // seconds: the end of its burst
    double level = 0;  // its burst's RMS, in sample steps
    double snrDb = 0;
    Message message;
    MessageTiming timing;  // against the rings, the alert and the reversal of its channel
};

struct ChannelReport {
    // The bursts left after the rings, alerts and steps that explain some
    // of them: caller-ID bursts, and those nothing explains.
    ChannelStats stats;
    std::vector<BurstKind> burstKinds;  // one per stats.bursts
    std::vector<double> burstRates;     // one per stats.bursts: the rate its tones imply, or 0
};

// One reason why a box may have missed the call, with what was measured.
struct Cause {
    std::string kind;  // "no-signal", "cut-start", "cut-end", "rate", "sender", "incomplete",
                       // "weak", "noisy", "clipping", "channel", "timing", "no-tones"
    std::string text;
};

struct Analysis {
    std::size_t samples = 0;
    RateEstimate rate;
    std::array<ChannelReport, kChannels> channels;
    std::vector<FoundMessage> messages;
    std::vector<LineEvent> events;  // every channel's, in time order
    std::vector<Call> calls;        // the rings grouped into calls, in time order
    // The digits the DTMF receiver heard on each channel, in messages or not.
    std::array<std::size_t, kChannels> dtmfDigits{};
    // When no message decoded, the likely causes; else what may still have
    // made a box miss it. Most likely first.
    std::vector<Cause> causes;
    Verdict verdict = Verdict::NoSignal;
    std::string reason;  // the verdict in words, with its why
    // What the pictures and the audio are made from.
    std::array<std::vector<float>, kChannels> highPassed;
    std::array<std::vector<std::int16_t>, kChannels> at8k;
};

// givenRate: the rate the user named (--rate HZ), else it is estimated.
Analysis Analyse(const SignalSet& set, std::optional<double> givenRate);

// The verdict and its words from the rest of an analysis, its causes included.
void Decide(Analysis& analysis);

const char* VerdictName(Verdict v);  // "valid", "corrupt", …

}  // namespace inspect
