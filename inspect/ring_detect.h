#pragma once
// Rings: the ringing voltage, a sine of 15 to 70 Hz lasting a fraction of a
// second to a few seconds. The recorder takes each 80-sample block's mean
// out before it saves, which removes most of such a slow wave: what is left
// of a ring is, block by block, a ramp with the ring's slope. Ramps filling
// the blocks for a fifth of a second or more are a ring; tones and noise
// fill a block with anything but a ramp.

#include <cstdint>
#include <span>
#include <vector>

#include "line_events.h"

namespace inspect {

struct RingSpan {
    Span span;             // samples
    double frequency = 0;  // cycles per sample (0 when it could not be measured)
};

// The rings in one channel's samples as the recorder saved them; rate only
// turns the durations above into samples.
std::vector<RingSpan> FindRings(std::span<const std::uint8_t> samples, double rate);

}  // namespace inspect
