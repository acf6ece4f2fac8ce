#include "inspect/reading/mains_hum.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "inspect/reading/rate_estimate.h"
#include "inspect/reading/spectrum.h"

namespace inspect {
namespace {

// Windows of about 1.1 s, fine enough to step between a ring cadence's
// rings, each zero-padded four times over so that the line's peak falls
// between bins no coarser than 0.4 % of 50 Hz.
constexpr std::size_t kWindow = 8192;
constexpr std::size_t kTransform = 4 * kWindow;
constexpr std::size_t kFewestWindows = 4;
// A window as loud as twice the median is not quiet (a ring's tail,
// speech, a tone the events did not name).
constexpr double kLoudest = 2.0;
// The line must stand this far over the spectrum around it in the quiet
// windows together, and measure the same in their first and second half.
constexpr double kOverDb = 12;
constexpr double kHalvesAgree = 0.0015;

struct Peak {
    double frequency = 0;  // cycles per sample
    double power = 0;
};

double binOf(double cyclesPerSample) { return cyclesPerSample * kTransform; }

// The strongest bin between lo and hi (cycles per sample), refined by a
// parabola through the logarithms of it and its neighbours (a Hann
// window's peak is close to a Gaussian, whose logarithm is one).
Peak strongest(const std::vector<double>& power, double lo, double hi) {
    const auto first = static_cast<std::size_t>(std::ceil(binOf(lo)));
    const auto last = static_cast<std::size_t>(std::floor(binOf(hi)));
    std::size_t best = first;
    for (std::size_t k = first; k <= last; ++k)
        if (power[k] > power[best]) best = k;
    const double a = std::log(power[best - 1] + 1e-30), b = std::log(power[best] + 1e-30),
                 c = std::log(power[best + 1] + 1e-30);
    const double bend = a - 2 * b + c;
    const double shift = bend < 0 ? std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : 0;
    return {(double(best) + shift) / kTransform, power[best]};
}

// The spectrum's level around the mains lines: the median of the bins
// from 25 to 76 Hz at the nominal rate (the lines themselves, a ring
// harmonic and the block normalization's images take only a few of them).
double floorAround(const std::vector<double>& power) {
    std::vector<double> bins(power.begin() + std::ptrdiff_t(binOf(0.0035)),
                             power.begin() + std::ptrdiff_t(binOf(0.0105)));
    std::nth_element(bins.begin(), bins.begin() + std::ptrdiff_t(bins.size() / 2), bins.end());
    return bins[bins.size() / 2];
}

bool overlapsAny(std::size_t start, std::size_t end, std::span<const Span> busy) {
    return std::any_of(busy.begin(), busy.end(),
                       [&](const Span& s) { return s.start < end && start < s.end; });
}

struct Quiet {
    std::vector<std::vector<float>> windows;  // centred, in the order they come
    double medianRms = 0;
};

// The channel's quiet windows.
Quiet quietWindows(std::span<const std::uint8_t> samples, std::span<const Span> busy) {
    std::vector<std::vector<float>> windows;
    std::vector<double> rms;
    for (std::size_t i = 0; i + kWindow <= samples.size(); i += kWindow) {
        if (overlapsAny(i, i + kWindow, busy)) continue;
        double mean = 0;
        for (std::size_t k = 0; k < kWindow; ++k) mean += samples[i + k];
        mean /= kWindow;
        std::vector<float> w(kWindow);
        double energy = 0;
        for (std::size_t k = 0; k < kWindow; ++k) {
            w[k] = static_cast<float>(samples[i + k] - mean);
            energy += double(w[k]) * w[k];
        }
        windows.push_back(std::move(w));
        rms.push_back(std::sqrt(energy / kWindow));
    }
    if (windows.size() < kFewestWindows) return {};
    auto sorted = rms;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    const double median = sorted[sorted.size() / 2];
    std::vector<std::vector<float>> quiet;
    for (std::size_t k = 0; k < windows.size(); ++k)
        if (rms[k] <= kLoudest * median) quiet.push_back(std::move(windows[k]));
    if (quiet.size() < kFewestWindows || !(median > 0)) return {};
    return {std::move(quiet), median};
}

struct MainsBand {
    int mainsHz;
    double lo, hi;  // cycles per sample, over the device's rates
};
constexpr MainsBand kBands[] = {{50, 50 / kDeviceMaxRate, 50 / kDeviceMinRate},
                                {60, 60 / kDeviceMaxRate, 60 / kDeviceMinRate}};

}  // namespace

std::optional<MainsHum> FindMainsHum(std::span<const std::uint8_t> samples,
                                     std::span<const Span> busy) {
    const auto [quiet, quietRms] = quietWindows(samples, busy);
    if (quiet.empty()) return std::nullopt;
    Periodogram periodogram(kTransform);
    const std::size_t half = quiet.size() / 2;
    std::vector<double> whole(kTransform / 2 + 1), first(whole.size()), second(whole.size());
    for (std::size_t w = 0; w < quiet.size(); ++w) {
        const auto& p = periodogram(quiet[w]);
        auto& part = w < half ? first : second;
        for (std::size_t k = 0; k < whole.size(); ++k) whole[k] += p[k], part[k] += p[k];
    }
    const double floor = floorAround(whole);
    if (!(floor > 0)) return std::nullopt;
    // The stronger of the two lines; where it does not hold still, there is
    // no clock to be had (the weaker is then no safer).
    const MainsBand* band = nullptr;
    Peak peak;
    for (const auto& b : kBands)
        if (const auto p = strongest(whole, b.lo, b.hi); p.power > peak.power) peak = p, band = &b;
    const double overDb = 10 * std::log10(peak.power / floor);
    if (!band || overDb < kOverDb) return std::nullopt;
    const double a = strongest(first, band->lo, band->hi).frequency;
    const double b = strongest(second, band->lo, band->hi).frequency;
    if (std::abs(a / b - 1) > kHalvesAgree) return std::nullopt;
    const double rate = band->mainsHz / peak.frequency;
    if (rate < kDeviceMinRate || rate > kDeviceMaxRate) return std::nullopt;
    return MainsHum{rate, band->mainsHz, overDb, peak.frequency, quietRms};
}

bool IsHum(const MainsHum& hum, double frequency, double rms) {
    constexpr double kSameFrequency = 0.01, kNoLouder = 2.0;
    return std::abs(frequency / hum.frequency - 1) <= kSameFrequency &&
           rms <= kNoLouder * hum.quietRms;
}

}  // namespace inspect
