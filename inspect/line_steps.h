#pragma once
// Steps: a polarity reversal or an off-hook moves the line's level at once.
// The recorder takes each 80-sample block's mean out before it saves, so
// the new level does not last; what stays is the jump itself, inside its
// block (a jump exactly between two blocks is lost with the level). Such a
// jump stands alone among the small sample-to-sample changes around it and
// leaves the level moved for the rest of its block, which a click does not.
// A ring indicator's pulses jump the same way, at every edge: the jumps are
// found once, and the rings take theirs before the steps are told.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "line_events.h"

namespace inspect {

struct LevelJump {
    std::size_t at = 0;  // the sample the level jumped to
    int size = 0;        // in sample steps, signed
    // Standing out from every change around it, as a step must. A jump
    // that stands out only once other jumps near it are left out may be a
    // ring indicator's edge beside the next (or a tone's swing: steps are
    // told from the jumps alone).
    bool alone = true;
};

// Every jump of the level in one channel's samples as the recorder saved
// them, in order. rate only turns durations into samples.
std::vector<LevelJump> FindLevelJumps(std::span<const std::uint8_t> samples, double rate);

// The samples at which the line's level stepped: the jumps outside the
// `busy` spans (rings, alerts: their own swings are not steps), those of one
// bouncing reversal taken as one, sorted by position.
std::vector<std::size_t> FindSteps(std::span<const LevelJump> jumps, double rate,
                                   std::span<const Span> busy);

}  // namespace inspect
