#pragma once
// Steps: a polarity reversal or an off-hook moves the line's level at once,
// and the level stays moved. The recorder takes each 80-sample block's mean
// out before it saves, so the new level does not last in the file; what
// stays is the jump itself, inside its block (a jump exactly between two
// blocks is lost with the level). Such a jump stands alone among the small
// sample-to-sample changes around it and leaves the level moved for the
// rest of its block, which a click does not. A ring indicator's pulses jump
// the same way, at every edge: the jumps are found once, and the rings take
// theirs before the steps are told.
// Speech jumps too, now and then, but its level does not hold: a step is a
// jump between two held levels. Within a block the samples are the line's
// own, and across a block's edge the line is taken to go on where it was
// (a straight line through 40 samples either side); so put back together,
// the level before a step holds for 0.1 s (as little as 0.05 s near the
// file's start) and after it for 0.05 s (an alert may follow a reversal
// that soon), within a quarter of the jump.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inspect/events/line_events.h"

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

struct LineStep {
    std::size_t at = 0;  // the sample of its biggest jump
    // The level either side, in sample values as the file holds them in the
    // step's own block (the blocks around it put back together).
    double levelBefore = 0, levelAfter = 0;
    // Samples the level held either side, within half the step, as far as
    // the file shows (up to kStepHeldMost each way).
    std::size_t heldBefore = 0, heldAfter = 0;
};

inline constexpr double kStepHeldMost = 10;  // seconds: no longer is measured

// The line's steps in one channel's samples as the recorder saved them:
// the jumps outside the `busy` spans (rings, alerts: their own swings are
// not steps) between two held levels, those of one bouncing reversal taken
// as one, sorted by position. One too near the file's start or end to show
// the levels held is none.
std::vector<LineStep> FindSteps(std::span<const std::uint8_t> samples,
                                std::span<const LevelJump> jumps, double rate,
                                std::span<const Span> busy);

}  // namespace inspect
