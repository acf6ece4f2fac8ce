#include "inspect/reading/rate_estimate.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "inspect/reading/spectrum.h"

namespace inspect {
namespace {

// The DTMF grid is searched only over the rates a device streams at: wider
// would let the grid, nearly geometric with a step of 1.105, fit a
// neighbouring tone.
constexpr double kMinRate = kDeviceMinRate, kMaxRate = kDeviceMaxRate;
// The FSK pattern names its rate whatever it is, so it is recognised over a
// wider span: a burst at a rate the device should never stream at is then
// reported as such instead of passing for no caller ID at all.
constexpr double kFskMinRate = 6000, kFskMaxRate = 9000;
// DTMF tones off their grid by their 1.5 % tolerance on a device near the
// edge of its range imply a rate a little outside it; the grid itself
// repeats at 1.105 times, so the wider span stays short of that.
constexpr double kDtmfWideMinRate = 6500, kDtmfWideMaxRate = 7900;
constexpr double kDtmfLow[] = {697, 770, 852, 941};
constexpr double kDtmfHigh[] = {1209, 1336, 1477, 1633};

// The lines of a stretch, without those within 3 % of a stronger one (a
// window's or a keying's side lobes).
std::vector<Line> distinctLines(std::span<const float> s, double lo, double hi) {
    std::vector<Line> kept;
    for (const auto& l : StrongLines(s, lo, hi, 60, 0.03)) {
        bool near = false;
        for (const auto& k : kept) near |= std::abs(l.frequency / k.frequency - 1) < 0.03;
        if (!near) kept.push_back(l);
    }
    return kept;
}

// Half the seizure's bit rate, as a ratio to the mark: the distance from
// the centre line (centre, as a ratio to the mark) to the nearest line
// within 5 % of `half` either side of it; 0 when there is none.
double sideLine(const std::vector<Line>& lines, double mark, double centre, double half) {
    double best = 0;
    for (auto l = lines.begin() + 1; l != lines.end(); ++l) {
        const double d = std::abs(l->frequency / mark - centre);
        if (std::abs(d / half - 1) < 0.05 &&
            (best == 0 || std::abs(d / half - 1) < std::abs(best / half - 1)))
            best = d;
    }
    return best;
}

BurstTones fskTones(std::span<const float> burst) {
    // The channel seizure (alternating bits at 1200 baud) puts lines at the
    // centre of the two tones, 1700 Hz for both standards, and 600 Hz to
    // either side of it; the long run of mark bits after it makes the mark
    // line the strongest. Where the centre line lies against the mark
    // (1700/1300 or 1700/1200) names the standard, whatever the rate.
    // The seizure and the mark bits alone last 250 ms; anything much
    // shorter is a click or a step, whose harmonics can fall anywhere.
    if (burst.size() < 0.15 * kMaxRate) return {};
    const auto lines = distinctLines(burst, 900 / kFskMaxRate, 2500 / kFskMinRate);
    if (lines.size() < 3) return {};
    const double mark = lines.front().frequency;
    if (mark * kFskMaxRate < 1100 || mark * kFskMinRate > 1400) return {};
    const auto has = [&](double ratio) {
        return std::any_of(lines.begin() + 1, lines.end(), [&](const Line& l) {
            return std::abs(l.frequency / mark / ratio - 1) < 0.01;
        });
    };
    for (const auto& [kind, markTone, spaceHz] : {std::tuple{BurstKind::V23, 1300.0, 2100.0},
                                                  std::tuple{BurstKind::Bell202, 1200.0, 2200.0}}) {
        // A copy: clang before 16 cannot capture a structured binding.
        const double markHz = markTone;
        const double centre = (markHz + spaceHz) / 2;
        if (!has(centre / markHz)) continue;
        // The seizure's side lines lie half the bit rate from the centre:
        // 600 Hz, give or take a sender's clock 5 % off.
        const double half = sideLine(lines, mark, centre / markHz, 600 / markHz);
        if (half <= 0) continue;
        // A comb of harmonics (a ring's steps) can match by chance, but
        // then other lines stand as high: here every line off the FSK
        // pattern stays well below the mark.
        const double h = half * markHz;
        const double expected[] = {centre,         centre - h,     centre + h,
                                   centre - 2 * h, centre + 2 * h, spaceHz};
        const bool clean = std::all_of(lines.begin() + 1, lines.end(), [&](const Line& l) {
            const bool onPattern = std::any_of(
                std::begin(expected), std::end(expected),
                [&](double f) { return std::abs(l.frequency / mark / (f / markHz) - 1) < 0.01; });
            return onPattern || l.power < 0.3 * lines.front().power;
        });
        if (clean) return {kind, markHz / mark};
    }
    return {};
}

double gridError(const std::vector<double>& tones, double rate) {
    double error = 0;
    for (const double t : tones) {
        const double f = t * rate;
        double best = 1;
        for (const double* group : {kDtmfLow, kDtmfHigh})
            for (int i = 0; i < 4; ++i) best = std::min(best, std::abs(f / group[i] - 1));
        error += best * best;
    }
    return error / tones.size();
}

// The rate at which the tones (cycles per sample) best fit the DTMF grid
// between two rates; 0 when even the best fit is off it.
double fitBetween(const std::vector<double>& tones, double from, double to) {
    double bestRate = 0, bestError = 1;
    for (double r = from; r <= to; r += 0.5) {
        const double e = gridError(tones, r);
        if (e < bestError) {
            bestError = e;
            bestRate = r;
        }
    }
    for (double step = 0.25; step > 0.01; step /= 2)
        for (double r : {bestRate - step, bestRate + step})
            if (const double e = gridError(tones, r); e < bestError) {
                bestError = e;
                bestRate = r;
            }
    // Every tone within 0.5 % of the grid, on average: DTMF.
    return std::sqrt(bestError) > 0.005 ? 0.0 : bestRate;
}

// Inside the device's range first; only where no rate there fits is the
// wider span asked, and what it finds is a rate outside the range.
double fitGrid(const std::vector<double>& tones) {
    if (const double r = fitBetween(tones, kMinRate, kMaxRate); r > 0) return r;
    return fitBetween(tones, kDtmfWideMinRate, kDtmfWideMaxRate);
}

// The strongest line of each of a digit's two groups, in cycles per sample.
void digitTones(std::span<const float> digit, std::vector<double>& tones) {
    const Band groups[] = {{650 / kDtmfWideMaxRate, 990 / kDtmfWideMinRate},
                           {1150 / kDtmfWideMaxRate, 1700 / kDtmfWideMinRate}};
    const auto lines = StrongLinesByBand(digit, groups, 1);
    if (lines[0].empty() || lines[1].empty()) return;
    tones.push_back(lines[0].front().frequency);
    tones.push_back(lines[1].front().frequency);
}

BurstTones dtmfTones(std::span<const float> burst) {
    // A number of a few digits lasts well over 100 ms.
    if (burst.size() < 0.1 * kMaxRate) return {};
    // Each digit on its own: a burst's spectrum as a whole is a comb of the
    // digits' keying around every tone.
    const std::size_t window = 32;  // about 4.5 ms
    std::vector<double> level;
    for (std::size_t i = 0; i + window <= burst.size(); i += window) {
        double e = 0;
        for (std::size_t j = i; j < i + window; ++j) e += double(burst[j]) * burst[j];
        level.push_back(e / window);
    }
    if (level.empty()) return {};
    const double threshold = *std::max_element(level.begin(), level.end()) / 8;
    std::vector<double> tones;
    for (std::size_t k = 0; k < level.size();) {
        if (level[k] < threshold) {
            ++k;
            continue;
        }
        std::size_t end = k;
        while (end < level.size() && level[end] >= threshold) ++end;
        // At least 30 ms of tone, a window trimmed at each end.
        if ((end - k) * window >= 216 && end - k > 2)
            digitTones(burst.subspan((k + 1) * window, (end - k - 2) * window), tones);
        k = end;
    }
    if (tones.size() < 4) return {};
    if (const double r = fitGrid(tones); r > 0) return {BurstKind::Dtmf, r};
    return {};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

const char* StandardName(BurstKind kind) {
    switch (kind) {
        case BurstKind::V23:
            return "V.23";
        case BurstKind::Bell202:
            return "Bell 202";
        case BurstKind::Dtmf:
            return "DTMF";
        case BurstKind::Fsk:
            return "FSK";
        case BurstKind::Unknown:
            break;
    }
    return "";
}

BurstTones ClassifyBurst(std::span<const float> burst) {
    if (auto t = fskTones(burst); t.kind != BurstKind::Unknown) return t;
    return dtmfTones(burst);
}

BurstTones ClassifyCutBurst(std::span<const float> burst) {
    if (auto t = ClassifyBurst(burst); t.kind != BurstKind::Unknown) return t;
    if (burst.size() < 0.05 * kMaxRate) return {};
    std::size_t n = 1;
    while (n < burst.size()) n *= 2;
    Periodogram periodogram(n);
    const auto& power = periodogram(burst);
    // At the device's rate, give or take its range: the band from mark to
    // space (1100 to 2300 Hz) holds most of the power between 300 and
    // 3500 Hz, and its centre of power lies near 1700 Hz. White noise puts
    // 3/8 of its power there, so a burst 5 dB above the noise in the band
    // (and some quiet caught with it) still holds over 60 %.
    double band = 0, total = 0, moment = 0;
    for (std::size_t k = 1; k < power.size(); ++k) {
        const double hz = double(k) / n * kDefaultRate;
        if (hz < 300 || hz > 3500) continue;
        total += power[k];
        if (hz >= 1100 && hz <= 2300) band += power[k], moment += hz * power[k];
    }
    if (total <= 0 || band < 0.6 * total) return {};
    const double centre = moment / band;
    // The run of mark bits and a message mostly of mark pull it down to
    // 1450-1550 Hz; anything from 1360 to 2040 Hz is taken.
    if (std::abs(centre / 1700 - 1) > 0.2) return {};
    return {BurstKind::Fsk, 0};
}

double DtmfDigitsRate(std::span<const float> samples,
                      std::span<const std::pair<std::size_t, std::size_t>> digits) {
    std::vector<double> tones;
    for (const auto& [start, end] : digits) {
        if (end > samples.size() || end <= start) continue;
        // The middle of each digit: its edges smear its tones.
        const std::size_t trim = (end - start) / 8;
        if (end - start - 2 * trim < 64) continue;
        digitTones(samples.subspan(start + trim, end - start - 2 * trim), tones);
    }
    if (tones.size() < 6) return 0;
    // A digit the receiver took from the noise measures anywhere; those far
    // off the grid at the first fit leave before the second.
    const double first = fitBetween(tones, kDtmfWideMinRate, kDtmfWideMaxRate);
    if (first <= 0) {
        double rough = 0, roughError = 1;
        for (double r = kDtmfWideMinRate; r <= kDtmfWideMaxRate; r += 0.5)
            if (const double e = gridError(tones, r); e < roughError) roughError = e, rough = r;
        std::vector<double> kept;
        for (const double t : tones)
            if (gridError({t}, rough) < 0.01 * 0.01) kept.push_back(t);
        if (kept.size() < 6 || kept.size() * 4 < tones.size() * 3) return 0;
        tones = std::move(kept);
    }
    return fitGrid(tones);
}

RateEstimate CombineRates(const std::vector<BurstTones>& bursts) {
    std::vector<double> fsk, dtmf;
    for (const auto& b : bursts) {
        if (b.rate < kMinRate || b.rate > kMaxRate) continue;
        (b.kind == BurstKind::Dtmf ? dtmf : fsk).push_back(b.rate);
    }
    if (!fsk.empty()) return {median(fsk), "fsk-tones"};
    if (!dtmf.empty()) return {median(dtmf), "dtmf-grid"};
    std::vector<double> outside;
    for (const auto& b : bursts)
        if (b.kind == BurstKind::Dtmf && b.rate > 0) outside.push_back(b.rate);
    return {kDefaultRate, "default", outside.empty() ? 0 : median(outside)};
}

}  // namespace inspect
