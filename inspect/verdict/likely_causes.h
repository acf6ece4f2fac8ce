#pragma once
// Why a box may have missed the call, from what the analysis measured:
// no signal, a caller-ID burst cut off by the kept minute, a rate outside
// the device's range, a burst too weak, too noisy or clipped, the tones on
// another channel than the line's rings, a message off its standard's
// timing, or no caller-ID tones at all. Each cause carries its measurement.

#include <vector>

#include "inspect/verdict/analysis.h"

namespace inspect {

// Most likely first: what stops every receiver (no signal, a burst cut off,
// the wrong rate) before what stops a weak one (level, noise, clipping),
// before what stops only a box that expects something else (the channel,
// the timing). Needs the analysis' events, messages and rate.
std::vector<Cause> LikelyCauses(const Analysis& a, const SignalSet& set);

// Whether any channel holds signal: an RMS of half a step, or a burst.
bool HasSignal(const Analysis& a);

// Below these a caller-ID burst is too weak or too noisy for a receiver.
inline constexpr double kWeakRms = 3;  // sample steps
inline constexpr double kNoisyDb = 12;

}  // namespace inspect
