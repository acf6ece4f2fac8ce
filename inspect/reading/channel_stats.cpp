#include "inspect/reading/channel_stats.h"

#include <algorithm>
#include <cmath>

namespace inspect {

ChannelStats MeasureChannel(std::span<const std::uint8_t> samples,
                            std::span<const float> highPassed, double rate,
                            std::span<const Span> apart) {
    ChannelStats s;
    s.samples = samples.size();
    if (samples.empty()) return s;
    s.min = *std::min_element(samples.begin(), samples.end());
    s.max = *std::max_element(samples.begin(), samples.end());
    double sum = 0;
    for (auto v : samples) {
        sum += v;
        s.low += v <= 2;
        s.high += v >= 253;
    }
    s.mean = sum / samples.size();
    double sq = 0;
    for (auto v : samples) sq += (v - s.mean) * (v - s.mean);
    s.rms = std::sqrt(sq / samples.size());

    // Activity in 10 ms windows of the high-passed signal.
    const auto window = std::max<std::size_t>(8, static_cast<std::size_t>(rate / 100));
    std::vector<double> level;
    for (std::size_t i = 0; i + window <= highPassed.size(); i += window) {
        double e = 0;
        for (std::size_t j = i; j < i + window; ++j) e += double(highPassed[j]) * highPassed[j];
        level.push_back(std::sqrt(e / window));
    }
    if (level.empty()) return s;
    // The quiet level leaves out the `apart` spans: rings may fill half a
    // recording, and are no line noise.
    std::vector<bool> kept(level.size(), true);
    for (const auto& a : apart)
        for (std::size_t k = a.start / window; k <= a.end / window && k < level.size(); ++k)
            kept[k] = false;
    std::vector<double> sorted;
    for (std::size_t k = 0; k < level.size(); ++k)
        if (kept[k]) sorted.push_back(level[k]);
    if (sorted.empty()) sorted = level;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    s.noiseRms = sorted[sorted.size() / 2];
    for (std::size_t k = 0; k < level.size(); ++k)
        if (!kept[k]) level[k] = 0;
    // Active: clearly above the quiet level, and above the last bit's
    // rounding noise even on a channel that is perfectly quiet.
    const double threshold = std::max(2.5 * s.noiseRms, 1.5);
    const std::size_t mergeGap = 10;  // windows: the pause between DTMF digits stays inside
    const std::size_t minLength = 3;  // windows: 30 ms
    std::size_t k = 0;
    while (k < level.size()) {
        if (level[k] < threshold) {
            ++k;
            continue;
        }
        std::size_t first = k, last = k, quiet = 0;
        for (++k; k < level.size(); ++k) {
            if (level[k] >= threshold) {
                last = k;
                quiet = 0;
            } else if (++quiet > mergeGap) {
                break;
            }
        }
        if (last - first + 1 >= minLength) {
            Burst b;
            b.start = first * window;
            b.end = (last + 1) * window;
            // An edge lies in its window; the high-pass spreads a tone's
            // first and last cycles a little beyond (11.5 ms at most over
            // 300 generated bursts).
            b.uncertainty = window + window / 5;
            double e = 0;
            for (std::size_t j = b.start; j < b.end; ++j)
                e += double(highPassed[j]) * highPassed[j];
            b.rms = std::sqrt(e / (b.end - b.start));
            b.snrDb = 20 * std::log10(b.rms / std::max(s.noiseRms, 0.05));
            s.bursts.push_back(b);
        }
    }
    return s;
}

}  // namespace inspect
