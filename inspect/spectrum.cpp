#include "spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace inspect {
namespace {

// FFTW's planner is not thread-safe; the inspector plans from one thread,
// the lock only keeps a library user from tripping over it.
std::mutex g_planMutex;  // guards FFTW's planner

}  // namespace

namespace {

// The Hann-windowed periodogram of samples zero-padded to n points.
std::vector<double> periodogram(std::span<const float> samples, std::size_t n) {
    std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(n), &fftw_free);
    std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(n / 2 + 1),
                                                            &fftw_free);
    fftw_plan plan;
    {
        std::lock_guard lock(g_planMutex);
        plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    }
    const std::size_t m = std::min(samples.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        in.get()[i] =
            i < m ? samples[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (m - 1))) : 0;
    fftw_execute(plan);
    {
        std::lock_guard lock(g_planMutex);
        fftw_destroy_plan(plan);
    }
    std::vector<double> power(n / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k)
        power[k] = out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
    return power;
}

}  // namespace

double ToneScore(std::span<const float> samples, double lo, double hi) {
    if (samples.size() < 16) return 0;
    constexpr std::size_t n = 4096;
    const auto power = periodogram(samples, n);
    const auto first = std::max<std::size_t>(1, static_cast<std::size_t>(lo * n));
    const auto last = std::min(power.size() - 1, static_cast<std::size_t>(hi * n));
    if (last <= first) return 0;
    double sum = 0, peak = 0;
    for (std::size_t k = first; k <= last; ++k) {
        sum += power[k];
        peak = std::max(peak, power[k]);
    }
    const double mean = sum / (last - first + 1);
    return mean > 0 ? peak / mean : 0;
}

std::vector<Line> StrongLines(std::span<const float> samples, double lo, double hi,
                              std::size_t count, double minRelative) {
    if (samples.size() < 16) return {};
    std::size_t n = 1;
    // Zero-padded to a resolution well below what the rate estimate needs.
    while (n < samples.size() * 8 || n < 65536) n *= 2;
    const auto power = periodogram(samples, n);

    const auto first = std::max<std::size_t>(1, static_cast<std::size_t>(lo * n));
    const auto last = std::min(power.size() - 2, static_cast<std::size_t>(hi * n));
    std::vector<Line> lines;
    for (std::size_t k = first; k <= last; ++k) {
        if (power[k] <= power[k - 1] || power[k] < power[k + 1]) continue;
        const double a = std::log(power[k - 1] + 1e-30), b = std::log(power[k] + 1e-30),
                     c = std::log(power[k + 1] + 1e-30);
        const double d = a - 2 * b + c;
        const double shift = d < 0 ? 0.5 * (a - c) / d : 0;
        lines.push_back({(k + shift) / n, power[k]});
    }
    std::sort(lines.begin(), lines.end(),
              [](const Line& x, const Line& y) { return x.power > y.power; });
    if (!lines.empty()) {
        const double floor = lines.front().power * minRelative;
        std::erase_if(lines, [&](const Line& l) { return l.power < floor; });
    }
    if (lines.size() > count) lines.resize(count);
    return lines;
}

}  // namespace inspect
