#pragma once
// Steps: a polarity reversal or an off-hook moves the line's level at once.
// The recorder takes each 80-sample block's mean out before it saves, so
// the new level does not last; what stays is the jump itself, inside its
// block (a jump exactly between two blocks is lost with the level). Such a
// jump stands alone among the small sample-to-sample changes around it and
// leaves the level moved for the rest of its block, which a click does not.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "line_events.h"

namespace inspect {

// The samples at which the line's level jumped, outside the `busy` spans
// (rings, caller-ID bursts: their own swings are not steps), sorted by
// position. rate only turns durations into samples.
std::vector<std::size_t> FindSteps(std::span<const std::uint8_t> samples, double rate,
                                   std::span<const Span> busy);

}  // namespace inspect
