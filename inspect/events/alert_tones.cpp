#include "inspect/events/alert_tones.h"

#include <algorithm>
#include <cmath>

#include "inspect/reading/spectrum.h"

namespace inspect {
namespace {

constexpr double kLow = 2130, kHigh = 2750;
constexpr double kRateError = 0.06;       // the rate may be off by this much
constexpr double kRatioError = 0.02;      // the two tones' ratio, within ±0.5 % each, and the bins
constexpr double kWindowSeconds = 0.035;  // short: the alert may last only 40 ms
constexpr double kMinSeconds = 0.025, kMaxSeconds = 0.25;
// Of the window's power between 300 and 3500 Hz, the two tones hold most;
// FSK, DTMF and speech spread theirs elsewhere.
constexpr double kMinShare = 0.6;
// Neither tone more than 10 dB under the other.
constexpr double kMinBalance = 0.1;

struct Peak {
    double bin = 0, power = 0;
};

// The strongest bin in [from, to], refined by a parabola through its log power.
Peak strongest(const std::vector<double>& power, std::size_t from, std::size_t to) {
    std::size_t best = from;
    for (std::size_t k = from; k <= to; ++k)
        if (power[k] > power[best]) best = k;
    Peak p{double(best), power[best]};
    if (best > 0 && best + 1 < power.size()) {
        const double a = std::log(power[best - 1] + 1e-30), b = std::log(power[best] + 1e-30),
                     c = std::log(power[best + 1] + 1e-30);
        const double d = a - 2 * b + c;
        // Within half a bin, as through a peak: at the range's edge the bin
        // beside it may be the stronger, and the parabola's top then lies
        // anywhere (a bin before the first, in noise).
        if (d < 0) p.bin += std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
    }
    return p;
}

class AlertWindow {
  public:
    AlertWindow(std::size_t length, double rate) : m_length(length), m_rate(rate) {
        std::size_t n = 1;
        while (n < 2 * length) n *= 2;  // padded: bins of 15 Hz, refined, for the ratio
        m_n = n;
        m_periodogram = std::make_unique<Periodogram>(n);
    }

    bool holdsAlert(std::span<const float> window) {
        const auto& power = (*m_periodogram)(window);
        const auto bin = [&](double hz) {
            return std::min(power.size() - 2,
                            static_cast<std::size_t>(std::max(1.0, hz / m_rate * m_n)));
        };
        const std::size_t lo = bin(300), hi = bin(3500);
        const Peak first = strongest(power, lo, hi);
        // The other tone lies at least 300 Hz away from the first.
        const auto apart = static_cast<std::size_t>(300 / m_rate * m_n);
        Peak second{};
        for (const auto& [from, to] :
             {std::pair{lo, first.bin > lo + apart ? std::size_t(first.bin) - apart : lo},
              std::pair{std::min(hi, std::size_t(first.bin) + apart), hi}}) {
            if (to <= from) continue;
            const Peak p = strongest(power, from, to);
            if (p.power > second.power) second = p;
        }
        if (second.power <= 0) return false;
        const Peak& below = first.bin < second.bin ? first : second;
        const Peak& above = first.bin < second.bin ? second : first;
        const double lowHz = below.bin / m_n * m_rate;
        if (std::abs(lowHz / kLow - 1) > kRateError) return false;
        if (std::abs(above.bin / below.bin / (kHigh / kLow) - 1) > kRatioError) return false;
        if (std::min(first.power, second.power) < kMinBalance * std::max(first.power, second.power))
            return false;
        // The Hann window's main lobe: two bins of the unpadded length each side.
        const double lobe = 2.0 * m_n / m_length + 1;
        double inTones = 0, total = 0;
        for (std::size_t k = lo; k <= hi; ++k) {
            total += power[k];
            if (std::abs(k - below.bin) <= lobe || std::abs(k - above.bin) <= lobe)
                inTones += power[k];
        }
        return total > 0 && inTones >= kMinShare * total;
    }

  private:
    std::size_t m_length, m_n = 0;
    double m_rate;
    std::unique_ptr<Periodogram> m_periodogram;
};

// Where, between from and to, the alert itself lies: the stretch of 2 ms
// pieces around the loudest that stay above a third of its level (the
// windows that found it overhang it by up to their length).
Span alertEdges(std::span<const float> hp, std::size_t from, std::size_t to, double rate) {
    const auto piece = std::max<std::size_t>(4, static_cast<std::size_t>(0.002 * rate));
    std::vector<double> level;
    for (std::size_t i = from; i + piece <= to; i += piece) {
        double e = 0;
        for (std::size_t j = i; j < i + piece; ++j) e += double(hp[j]) * hp[j];
        level.push_back(std::sqrt(e / piece));
    }
    if (level.empty()) return {from, from};
    const auto loudest = std::max_element(level.begin(), level.end()) - level.begin();
    const double threshold = level[loudest] / 3;
    std::size_t first = loudest, last = loudest;
    while (first > 0 && level[first - 1] >= threshold) --first;
    while (last + 1 < level.size() && level[last + 1] >= threshold) ++last;
    return {from + first * piece, from + (last + 1) * piece};
}

}  // namespace

std::vector<Span> FindAlertTones(std::span<const float> hp, double rate) {
    std::vector<Span> alerts;
    const auto length = static_cast<std::size_t>(kWindowSeconds * rate);
    const std::size_t hop = std::max<std::size_t>(1, length / 2);
    if (length < 16 || hp.size() < length) return alerts;

    // Only windows well above the channel's usual level are looked into.
    std::vector<double> energy;
    for (std::size_t i = 0; i + length <= hp.size(); i += hop) {
        double e = 0;
        for (std::size_t j = i; j < i + length; ++j) e += double(hp[j]) * hp[j];
        energy.push_back(e / length);
    }
    auto sorted = energy;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double floor = std::max(4 * sorted[sorted.size() / 2], 2.0);

    AlertWindow window(length, rate);
    std::size_t runFrom = 0, runTo = 0;
    bool inRun = false;
    const auto closeRun = [&] {
        inRun = false;
        const Span s = alertEdges(hp, runFrom, runTo, rate);
        const double seconds = double(s.end - s.start) / rate;
        if (seconds >= kMinSeconds && seconds <= kMaxSeconds) alerts.push_back(s);
    };
    for (std::size_t w = 0; w < energy.size(); ++w) {
        const std::size_t i = w * hop;
        const bool alert = energy[w] >= floor && window.holdsAlert(hp.subspan(i, length));
        if (alert) {
            if (!inRun) runFrom = i;
            inRun = true;
            runTo = i + length;
        } else if (inRun) {
            closeRun();
        }
    }
    if (inRun) closeRun();
    return alerts;
}

}  // namespace inspect
