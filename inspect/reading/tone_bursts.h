#pragma once
// Bursts too deep in noise for the level to show them: a caller-ID burst's
// tones still stand far above the noise in a periodogram, where the noise
// spreads over the whole band and each tone sits in a few lines.

#include <span>
#include <vector>

#include "inspect/reading/channel_stats.h"

namespace inspect {

// Stretches of highPassed, outside the `known` bursts, whose spectrum holds
// a tone well above the rest between 600 and 2500 Hz; rms and snrDb
// measured as for the others (the noise taken out of the burst's level).
std::vector<Burst> FindToneBursts(std::span<const float> highPassed, double rate,
                                  const std::vector<Burst>& known, double noiseRms);

}  // namespace inspect
