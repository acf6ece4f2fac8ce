#include "line_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>

#include "capture/block_normalize.h"

namespace cidgen {
namespace {

constexpr double kBandLow = 300, kBandHigh = 3400;

// In place, radix 2; a.size() a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const auto w = std::polar(1.0, -2 * std::numbers::pi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The power of x within 300–3400 Hz: its DFT's bins in the band, zero
// padded to a power of two (Parseval: all bins together give the mean of x²).
double inBandPower(std::span<const float> x) {
    if (x.empty()) return 0;
    std::size_t m = 1;
    while (m < x.size()) m <<= 1;
    std::vector<std::complex<double>> a(m);
    std::copy(x.begin(), x.end(), a.begin());
    fft(a);
    double sum = 0;
    for (std::size_t k = 1; k < m / 2; ++k) {
        const double f = k * kLineRate / double(m);
        if (f >= kBandLow && f <= kBandHigh) sum += std::norm(a[k]);
    }
    return 2 * sum / (double(x.size()) * double(m));
}

}  // namespace

LineAudio lineAudio(const Plan& plan, const LineModel& line) {
    const auto finite = [](double v) { return std::isfinite(v); };
    if (!finite(plan.seconds) || !finite(plan.burstStart) || !finite(plan.amplitude) ||
        !finite(line.snrDb.value_or(0)) || !finite(line.humDb.value_or(0)) || !finite(line.humHz) ||
        !finite(line.tones.twistDb) || !(std::abs(line.tones.frequencyPercent) <= kMostOffset) ||
        !(std::abs(line.tones.bitRatePercent) <= kMostOffset))
        throw std::invalid_argument(
            "the line model: a value that is not a number, or an offset "
            "beyond 50 %");
    LineAudio out;
    const auto total =
        static_cast<std::size_t>(std::ceil(std::clamp(plan.seconds, 0.0, 3600.0) * kLineRate)) + 16;
    out.samples.assign(total, 0.0f);

    auto burst = burstAt8k(plan.standard, plan.message, plan.breakChecksum, line.tones);
    float peak = 0;
    for (float v : burst) peak = std::max(peak, std::abs(v));
    // The burst's duration: from the first sound to the last (a resampled
    // burst's silence is not quite 0). The silence before it stays, so
    // that the burst starts where the plan's own would.
    const auto sounds = [&](float v) { return std::abs(v) > 1e-3f * peak; };
    const auto first = std::find_if(burst.begin(), burst.end(), sounds);
    const auto last = std::find_if(burst.rbegin(), burst.rend(), sounds).base();
    const auto lead = static_cast<long long>(first - burst.begin());
    burst = first < last ? std::vector<float>(first, last) : std::vector<float>{};
    double power = 0;
    if (peak > 0) {
        for (auto& v : burst) {
            v = static_cast<float>(plan.amplitude * v / peak);
            power += double(v) * v;
        }
        if (!burst.empty()) power /= double(burst.size());
    }
    out.burstPower = power;

    // Where the burst lies in the file (signed: it may begin before it).
    const auto start = static_cast<long long>(std::floor(plan.burstStart * kLineRate)) + lead;
    const auto clampToFile = [&](long long i) {
        return static_cast<std::size_t>(std::clamp(i, 0LL, static_cast<long long>(total)));
    };
    const std::size_t spanBegin = clampToFile(start);
    const std::size_t spanEnd = clampToFile(start + static_cast<long long>(burst.size()));
    if (plan.withBurst) {
        for (std::size_t i = spanBegin; i < spanEnd; ++i)
            out.samples[i] = burst[static_cast<std::size_t>(static_cast<long long>(i) - start)];
        out.burstBegin = spanBegin;
        out.burstEnd = spanEnd;
    }

    std::mt19937 random(line.seed);
    // Drawn whether or not there is hum, so that the noise does not depend on it.
    const double humPhase = std::uniform_real_distribution<double>(0, 2 * std::numbers::pi)(random);
    if (line.humDb) {
        const double amplitude = std::sqrt(2 * power * std::pow(10.0, *line.humDb / 10));
        for (std::size_t i = 0; i < total; ++i)
            out.samples[i] += static_cast<float>(
                amplitude * std::sin(2 * std::numbers::pi * line.humHz * i / kLineRate + humPhase));
    }
    if (line.snrDb) {
        std::normal_distribution<float> gauss(0.0f, 1.0f);
        std::vector<float> noise(total);
        for (auto& v : noise) v = gauss(random);
        // Measured over the burst's stretch, or over the whole file when the
        // file holds too little of it to measure.
        const bool stretch = spanEnd - spanBegin >= 256;
        const double noisePower = inBandPower(
            stretch ? std::span<const float>(noise).subspan(spanBegin, spanEnd - spanBegin)
                    : std::span<const float>(noise));
        const double want = power / std::pow(10.0, *line.snrDb / 10);
        const double scale = noisePower > 0 ? std::sqrt(want / noisePower) : 0;
        for (std::size_t i = 0; i < total; ++i)
            out.samples[i] += static_cast<float>(scale * noise[i]);
    }
    return out;
}

std::array<std::vector<std::uint8_t>, 4> channels(const Plan& plan, const LineAudio& line) {
    return channelsWithLine(plan, resample(line.samples, kLineRate, plan.rate));
}

std::array<std::vector<std::uint8_t>, 4> recorded(const Plan& plan, const LineAudio& line) {
    auto out = channels(plan, line);
    for (auto& c : out) capture::msDc(c);
    return out;
}

}  // namespace cidgen
