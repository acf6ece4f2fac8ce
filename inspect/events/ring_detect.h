#pragma once
// Rings: the ringing voltage, a sine of 15 to 70 Hz lasting a fraction of a
// second to a few seconds. The recorder takes each 80-sample block's mean
// out before it saves, which removes most of such a slow wave: what is left
// of a ring is, block by block, a ramp with the ring's slope. Ramps filling
// the blocks for a fifth of a second or more are a ring; tones and noise
// fill a block with anything but a ramp. A channel that carries a ring
// indicator's on/off pulses instead has its rings found from the pulses'
// edges (ring_pulses.h).

#include <cstdint>
#include <span>
#include <vector>

#include "inspect/events/line_events.h"
#include "inspect/events/line_steps.h"

namespace inspect {

struct RingSpan {
    Span span;               // samples
    double frequency = 0;    // cycles per sample (0 when it could not be measured)
    double uncertainty = 0;  // samples either way that each edge may be off
};

// The rings in one channel's samples as the recorder saved them, whether
// the channel carries the ringing voltage or a ring indicator's pulses
// (`jumps`: FindLevelJumps of the same samples), in order; rate only turns
// the durations above into samples.
std::vector<RingSpan> FindRings(std::span<const std::uint8_t> samples, double rate,
                                std::span<const LevelJump> jumps);

}  // namespace inspect
