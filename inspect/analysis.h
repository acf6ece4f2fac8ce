#pragma once
// Everything the inspector finds in one recording: statistics and bursts
// per channel, the rate, the messages decoded, and the verdict.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "channel_stats.h"
#include "decoder.h"
#include "rate_estimate.h"
#include "signal_set.h"

namespace inspect {

enum class Verdict { Valid, Corrupt, Undecoded, NoBurst, NoSignal };

struct FoundMessage {
    int channel = 0;
    BurstKind standard = BurstKind::Unknown;
    double time = 0;   // seconds from the file's start: the start of its burst
    double level = 0;  // its burst's RMS, in sample steps
    double snrDb = 0;
    Message message;
};

struct ChannelReport {
    ChannelStats stats;
    std::vector<BurstKind> burstKinds;  // one per stats.bursts
};

struct Analysis {
    std::size_t samples = 0;
    RateEstimate rate;
    std::array<ChannelReport, kChannels> channels;
    std::vector<FoundMessage> messages;
    Verdict verdict = Verdict::NoSignal;
    std::string reason;  // the verdict in words, with its why
    // What the pictures and the audio are made from.
    std::array<std::vector<float>, kChannels> highPassed;
    std::array<std::vector<std::int16_t>, kChannels> at8k;
};

// givenRate: the rate the user named (--rate HZ), else it is estimated.
Analysis Analyse(const SignalSet& set, std::optional<double> givenRate);

// The verdict and its words from the rest of an analysis.
void Decide(Analysis& analysis);

const char* VerdictName(Verdict v);  // "valid", "corrupt", …

}  // namespace inspect
