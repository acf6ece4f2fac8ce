#pragma once
// Rings as a ring indicator reports them: an opto-coupler across the line
// conducts on one half of each cycle of the ringing voltage, so the channel
// carries on/off pulses at the ring's frequency (15 to 70 Hz), of whatever
// duty cycle its threshold gives. The recorder's block DC removal keeps each
// pulse's edges as jumps of the level (FindLevelJumps); a train of them,
// alternating in sign and regular in period, is one ring, not a step at
// each edge.

#include <span>
#include <vector>

#include "inspect/events/line_steps.h"
#include "inspect/events/ring_detect.h"

namespace inspect {

// The rings in one channel's level jumps. Each runs from its first pulse's
// start to the end of its last cycle (the last pulse and the pause after
// it); its uncertainty is that pause, where the voltage's other half-wave
// may have begun or ended unseen. A train the file's start or end cut off
// is a ring however short. samples: the channel's length; rate only turns
// durations into samples.
std::vector<RingSpan> FindRingPulses(std::span<const LevelJump> jumps, std::size_t samples,
                                     double rate);

}  // namespace inspect
