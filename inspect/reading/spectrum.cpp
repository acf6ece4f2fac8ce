#include "inspect/reading/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <utility>
#include <vector>

namespace inspect {
namespace {

// FFTW's planner is not thread-safe; the inspector plans from one thread,
// the lock only keeps a library user from tripping over it.
std::mutex g_planMutex;  // guards FFTW's planner

}  // namespace

namespace {

// A plan costs more than its transforms (FFTW works out its twiddle factors
// anew for each), and the rate estimate asks for periodograms of the same
// few sizes again and again: once per burst, twice per DTMF digit. Each size
// up to kKeptSize is planned once per thread and kept; a larger one (a burst
// of many seconds) is rare and would hold megabytes.
constexpr std::size_t kKeptSize = std::size_t{1} << 18;

Periodogram& periodogramOfSize(std::size_t n, std::unique_ptr<Periodogram>& once) {
    thread_local std::vector<std::pair<std::size_t, std::unique_ptr<Periodogram>>> kept;
    for (auto& [size, p] : kept)
        if (size == n) return *p;
    auto made = std::make_unique<Periodogram>(n);
    if (n > kKeptSize) {
        once = std::move(made);
        return *once;
    }
    kept.emplace_back(n, std::move(made));
    return *kept.back().second;
}

}  // namespace

struct Periodogram::Impl {
    std::size_t n;
    double* in;
    fftw_complex* out;
    fftw_plan plan;
    std::vector<double> window;  // for the last length seen
    std::vector<double> power;
};

Periodogram::Periodogram(std::size_t n) : m_impl(std::make_unique<Impl>()) {
    m_impl->n = n;
    m_impl->in = fftw_alloc_real(n);
    m_impl->out = fftw_alloc_complex(n / 2 + 1);
    std::lock_guard lock(g_planMutex);
    m_impl->plan =
        fftw_plan_dft_r2c_1d(static_cast<int>(n), m_impl->in, m_impl->out, FFTW_ESTIMATE);
}

Periodogram::~Periodogram() {
    {
        std::lock_guard lock(g_planMutex);
        fftw_destroy_plan(m_impl->plan);
    }
    fftw_free(m_impl->in);
    fftw_free(m_impl->out);
}

const std::vector<double>& Periodogram::operator()(std::span<const float> samples) {
    auto& d = *m_impl;
    const std::size_t m = std::min(samples.size(), d.n);
    if (d.window.size() != m) {
        d.window.resize(m);
        for (std::size_t i = 0; i < m; ++i)
            d.window[i] = m > 1 ? 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (m - 1)) : 1;
    }
    for (std::size_t i = 0; i < d.n; ++i) d.in[i] = i < m ? samples[i] * d.window[i] : 0;
    fftw_execute(d.plan);
    d.power.resize(d.n / 2 + 1);
    for (std::size_t k = 0; k < d.power.size(); ++k)
        d.power[k] = d.out[k][0] * d.out[k][0] + d.out[k][1] * d.out[k][1];
    return d.power;
}

double ToneScore(Periodogram& periodogram, std::span<const float> samples, double lo, double hi) {
    if (samples.size() < 16) return 0;
    const auto& power = periodogram(samples);
    const std::size_t n = (power.size() - 1) * 2;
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

namespace {

std::vector<Line> linesIn(const std::vector<double>& power, std::size_t n, Band band,
                          std::size_t count, double minRelative) {
    const auto first = std::max<std::size_t>(1, static_cast<std::size_t>(band.lo * n));
    const auto last = std::min(power.size() - 2, static_cast<std::size_t>(band.hi * n));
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

}  // namespace

std::vector<std::vector<Line>> StrongLinesByBand(std::span<const float> samples,
                                                 std::span<const Band> bands, std::size_t count,
                                                 double minRelative) {
    std::vector<std::vector<Line>> found(bands.size());
    if (samples.size() < 16) return found;
    std::size_t n = 1;
    // Zero-padded to a resolution well below what the rate estimate needs.
    while (n < samples.size() * 8 || n < 65536) n *= 2;
    std::unique_ptr<Periodogram> once;
    const auto& power = periodogramOfSize(n, once)(samples);
    for (std::size_t b = 0; b < bands.size(); ++b)
        found[b] = linesIn(power, n, bands[b], count, minRelative);
    return found;
}

std::vector<Line> StrongLines(std::span<const float> samples, double lo, double hi,
                              std::size_t count, double minRelative) {
    const Band band{lo, hi};
    return std::move(StrongLinesByBand(samples, {&band, 1}, count, minRelative).front());
}

}  // namespace inspect
