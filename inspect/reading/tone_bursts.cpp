#include "inspect/reading/tone_bursts.h"

#include <algorithm>
#include <cmath>

#include "inspect/reading/spectrum.h"

namespace inspect {
namespace {

// Noise alone leaves its strongest line about 8 times the band's mean
// power (the largest of some thousand exponential draws); a tone that
// stands 40 times above it is there.
constexpr double kToneScore = 40;

}  // namespace

std::vector<Burst> FindToneBursts(std::span<const float> highPassed, double rate,
                                  const std::vector<Burst>& known, double noiseRms) {
    const auto window = static_cast<std::size_t>(0.3 * rate);
    const auto hop = window / 2;
    std::vector<Burst> found;
    if (highPassed.size() < window || window < 16) return found;
    const auto overlapsKnown = [&](std::size_t from, std::size_t to) {
        return std::any_of(known.begin(), known.end(),
                           [&](const Burst& b) { return from < b.end && b.start < to; });
    };
    std::size_t runStart = 0, runEnd = 0;
    bool inRun = false;
    const auto closeRun = [&] {
        inRun = false;
        if (runEnd - runStart < static_cast<std::size_t>(0.15 * rate)) return;
        Burst b;
        b.start = runStart;
        b.end = runEnd;
        b.uncertainty = window;  // the tone may fill any stretch of the first and last window
        double e = 0;
        for (std::size_t j = b.start; j < b.end; ++j) e += double(highPassed[j]) * highPassed[j];
        b.rms = std::sqrt(e / (b.end - b.start));
        const double noise = std::max(noiseRms, 0.05);
        const double signal = std::max(b.rms * b.rms - noise * noise, 1e-6);
        b.snrDb = 10 * std::log10(signal / (noise * noise));
        found.push_back(b);
    };
    Periodogram periodogram(4096);
    for (std::size_t i = 0; i + window <= highPassed.size(); i += hop) {
        const bool tone =
            !overlapsKnown(i, i + window) && ToneScore(periodogram, highPassed.subspan(i, window),
                                                       600 / rate, 2500 / rate) > kToneScore;
        if (tone) {
            if (!inRun) runStart = i;
            inRun = true;
            runEnd = i + window;
        } else if (inRun) {
            closeRun();
        }
    }
    if (inRun) closeRun();
    return found;
}

}  // namespace inspect
