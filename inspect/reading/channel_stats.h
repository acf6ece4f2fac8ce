#pragma once
// What one channel holds, before anything is decoded: its levels, the
// samples the block normalization left raw, and where it is active.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inspect/events/line_events.h"

namespace inspect {

struct Burst {
    std::size_t start = 0;        // samples
    std::size_t end = 0;          // one past the last
    double rms = 0;               // after the high-pass, in sample steps
    double snrDb = 0;             // against the channel's quiet level
    std::size_t uncertainty = 0;  // samples either way that start and end may be off
};

struct ChannelStats {
    std::size_t samples = 0;
    int min = 0, max = 0;
    double mean = 0;
    double rms = 0;        // about the mean, in sample steps
    double noiseRms = 0;   // the quiet level after the high-pass (median of 10 ms windows)
    std::size_t low = 0;   // samples at 0..2
    std::size_t high = 0;  // samples at 253..255
    std::vector<Burst> bursts;
};

// highPassed is the channel after HighPass(), at the same rate. No burst
// reaches into the `apart` spans (alert tones: the burst after one is a
// burst of its own, however short the pause).
ChannelStats MeasureChannel(std::span<const std::uint8_t> samples,
                            std::span<const float> highPassed, double rate,
                            std::span<const Span> apart = {});

}  // namespace inspect
