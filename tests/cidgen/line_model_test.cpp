// The line model does what its header says: measured here by other means
// than its own (a band-pass filter for the noise, Goertzel filters for the
// tones, the twisted burst against the flat one sample by sample).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "line_model.h"

namespace cidgen {
namespace {

Plan plan(Standard standard) {
    Plan p;
    p.standard = standard;
    p.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    p.seconds = 2.5;
    p.burstStart = 0.4;
    p.amplitude = 30;
    p.noise = 0;
    return p;
}

double meanSquare(std::span<const float> x) {
    double sum = 0;
    for (float v : x) sum += double(v) * v;
    return x.empty() ? 0 : sum / double(x.size());
}

std::vector<float> minus(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> out(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] - b[i];
    return out;
}

// 300–3400 Hz, a Hamming-windowed sinc of 801 taps (edges about 20 Hz wide).
std::vector<float> bandPass(const std::vector<float>& x) {
    constexpr int kHalf = 400;
    std::vector<double> h(2 * kHalf + 1);
    const auto lowPass = [](double f, int n) {
        const double w = 2 * f / kLineRate;
        return n == 0 ? w : std::sin(std::numbers::pi * w * n) / (std::numbers::pi * n);
    };
    for (int n = -kHalf; n <= kHalf; ++n)
        h[n + kHalf] = (lowPass(3400, n) - lowPass(300, n)) *
                       (0.54 + 0.46 * std::cos(std::numbers::pi * n / kHalf));
    std::vector<float> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        double sum = 0;
        for (int k = -kHalf; k <= kHalf; ++k) {
            const auto j = static_cast<long long>(i) - k;
            if (j >= 0 && j < static_cast<long long>(x.size())) sum += h[k + kHalf] * x[j];
        }
        y[i] = static_cast<float>(sum);
    }
    return y;
}

double goertzel(std::span<const float> x, double f) {
    const double c = 2 * std::cos(2 * std::numbers::pi * f / kLineRate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency in x from lo to hi Hz, to a tenth of a hertz.
double peakFrequency(std::span<const float> x, double lo, double hi) {
    double best = lo, bestPower = -1;
    for (double f = lo; f <= hi; f += 0.1) {
        const double p = goertzel(x, f);
        if (p > bestPower) bestPower = p, best = f;
    }
    return best;
}

std::span<const float> burstOf(const LineAudio& a) {
    return std::span<const float>(a.samples).subspan(a.burstBegin, a.burstEnd - a.burstBegin);
}

double db(double ratio) { return 10 * std::log10(ratio); }

struct SnrCase {
    const char* name;
    Standard standard;
    double snrDb;
    double amplitude;
};

class LineSnr : public testing::TestWithParam<SnrCase> {};

// The noise alone is the noisy line less the clean one (the same burst).
TEST_P(LineSnr, InBandOverTheBurstAsAsked) {
    const auto& c = GetParam();
    auto p = plan(c.standard);
    p.amplitude = c.amplitude;
    LineModel model;
    const auto clean = lineAudio(p, model);
    model.snrDb = c.snrDb;
    model.seed = 7;
    const auto noisy = lineAudio(p, model);
    ASSERT_EQ(noisy.burstBegin, clean.burstBegin);
    ASSERT_GT(clean.burstEnd - clean.burstBegin, 4000u);
    const auto noise = bandPass(minus(noisy.samples, clean.samples));
    const double noisePower = meanSquare(
        std::span<const float>(noise).subspan(clean.burstBegin, clean.burstEnd - clean.burstBegin));
    const double burstPower = meanSquare(burstOf(clean));
    EXPECT_NEAR(db(burstPower / noisePower), c.snrDb, 0.5);
    EXPECT_NEAR(clean.burstPower, burstPower, 1e-6 * burstPower);
    // The peak is the plan's amplitude.
    float peak = 0;
    for (float v : burstOf(clean)) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, c.amplitude, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Line, LineSnr,
                         testing::Values(SnrCase{"v23_20dB", Standard::V23, 20, 30},
                                         SnrCase{"v23_6dB", Standard::V23, 6, 30},
                                         SnrCase{"bell202_0dB", Standard::Bell202, 0, 30},
                                         SnrCase{"dtmf_10dB", Standard::Dtmf, 10, 30},
                                         SnrCase{"v23_3_steps_12dB", Standard::V23, 12, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HumCase {
    const char* name;
    double hz;
    double db;
};

class LineHum : public testing::TestWithParam<HumCase> {};

TEST_P(LineHum, LevelAgainstTheBurstAndFrequency) {
    const auto& c = GetParam();
    const auto p = plan(Standard::V23);
    LineModel model;
    const auto clean = lineAudio(p, model);
    model.humDb = c.db;
    model.humHz = c.hz;
    const auto hum = minus(lineAudio(p, model).samples, clean.samples);
    EXPECT_NEAR(db(meanSquare(hum) / clean.burstPower), c.db, 0.1);
    // Over whole seconds, two zero crossings a cycle.
    const auto second = static_cast<std::size_t>(kLineRate);
    int crossings = 0;
    for (std::size_t i = 1; i < 2 * second; ++i)
        crossings += (hum[i - 1] < 0) != (hum[i] < 0) ? 1 : 0;
    EXPECT_NEAR(crossings / 4.0, c.hz, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Line, LineHum,
                         testing::Values(HumCase{"mains50_as_strong", 50, 0},
                                         HumCase{"mains60_6dB_under", 60, -6},
                                         HumCase{"mains50_10dB_over", 50, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TwistCase {
    const char* name;
    Standard standard;
    double twistDb;
};

class LineTwist : public testing::TestWithParam<TwistCase> {};

// FSK: the twisted burst is the flat one times one gain on the mark's
// samples and another on the space's; the mark's is the one the long run
// of marks after the channel seizure shows.
TEST_P(LineTwist, SpaceAgainstMark) {
    const auto& c = GetParam();
    const auto p = plan(c.standard);
    const auto flat = lineAudio(p, LineModel{});
    LineModel model;
    model.tones.twistDb = c.twistDb;
    const auto twisted = lineAudio(p, model);
    const auto a = burstOf(flat), b = burstOf(twisted);
    ASSERT_EQ(a.size(), b.size());
    // 300 bits of seizure, then 180 marks, at 1200 bit/s.
    std::vector<double> markRun;
    for (std::size_t i = 2100; i < 3100; ++i)
        if (std::abs(a[i]) > 3) markRun.push_back(b[i] / a[i]);
    std::sort(markRun.begin(), markRun.end());
    ASSERT_FALSE(markRun.empty());
    const double mark = markRun[markRun.size() / 2];
    EXPECT_NEAR(markRun.front(), mark, 1e-3 * std::abs(mark));
    EXPECT_NEAR(markRun.back(), mark, 1e-3 * std::abs(mark));
    const double space = mark * std::pow(10.0, c.twistDb / 20);
    std::size_t spaces = 0, counted = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i]) <= 3) continue;
        const double r = b[i] / a[i];
        ++counted;
        if (std::abs(r - space) < 1e-3 * std::abs(space))
            ++spaces;
        else
            EXPECT_NEAR(r, mark, 1e-3 * std::abs(mark)) << "sample " << i;
    }
    EXPECT_GT(spaces, counted / 5);
    EXPECT_LT(spaces, counted * 3 / 5);
}

INSTANTIATE_TEST_SUITE_P(Line, LineTwist,
                         testing::Values(TwistCase{"v23_space_6dB_under", Standard::V23, -6},
                                         TwistCase{"v23_space_10dB_under", Standard::V23, -10},
                                         TwistCase{"bell202_space_6dB_over", Standard::Bell202, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// DTMF: the high group's power over the low group's, against the flat burst.
TEST(LineTwistDtmf, HighGroupAgainstLowGroup) {
    const auto p = plan(Standard::Dtmf);
    const auto groups = [](std::span<const float> x) {
        double low = 0, high = 0;
        for (double f : {697.0, 770.0, 852.0, 941.0}) low += goertzel(x, f);
        for (double f : {1209.0, 1336.0, 1477.0, 1633.0}) high += goertzel(x, f);
        return high / low;
    };
    const double flat = groups(burstOf(lineAudio(p, LineModel{})));
    for (double twist : {-6.0, 4.0}) {
        LineModel model;
        model.tones.twistDb = twist;
        EXPECT_NEAR(db(groups(burstOf(lineAudio(p, model))) / flat), twist, 0.3) << twist;
    }
}

struct OffsetCase {
    const char* name;
    Standard standard;
    double tonePercent, bitRatePercent;
    double lo, hi;  // where to look for the first tone (FSK: the marks; DTMF: the low tone)
    double tone;    // the first tone without an offset
};

class LineOffset : public testing::TestWithParam<OffsetCase> {};

TEST_P(LineOffset, TonesAndBitRateMove) {
    const auto& c = GetParam();
    const auto p = plan(c.standard);
    const auto flat = lineAudio(p, LineModel{});
    LineModel model;
    model.tones.frequencyPercent = c.tonePercent;
    model.tones.bitRatePercent = c.bitRatePercent;
    const auto moved = lineAudio(p, model);
    const auto x = burstOf(moved);
    // FSK: within the run of marks; DTMF: the first digit, 50 ms.
    const auto part = c.standard == Standard::Dtmf ? x.subspan(0, 400) : x.subspan(2300, 600);
    EXPECT_NEAR(peakFrequency(part, c.lo, c.hi), c.tone * (1 + c.tonePercent / 100), 1.5);
    // The burst's length goes with the bit rate (FSK) or with the tones (DTMF).
    const double rate = 1 + (c.standard == Standard::Dtmf ? c.tonePercent : c.bitRatePercent) / 100;
    // (to 5 ms: the resampled digits' edges ring)
    EXPECT_NEAR(double(x.size()), double(burstOf(flat).size()) / rate, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Line, LineOffset,
    testing::Values(OffsetCase{"v23_tones_up", Standard::V23, 1.5, 0, 1250, 1350, 1300},
                    OffsetCase{"bell202_tones_down", Standard::Bell202, -2, 0, 1150, 1250, 1200},
                    OffsetCase{"v23_bit_rate_up", Standard::V23, 0, 3, 1250, 1350, 1300},
                    OffsetCase{"dtmf_tones_up", Standard::Dtmf, 1.5, 0, 650, 750, 697}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole recording: the same seeds give the same bytes; another line
// seed other bytes; and with no impairment the burst lies where the plan's
// own burst does.
TEST(LineRecording, SeedsMakeACaseAgain) {
    auto p = plan(Standard::Bell202);
    p.rate = 7013;
    p.noise = 1;
    LineModel model;
    model.snrDb = 8;
    model.humDb = -3;
    model.tones = {1, 0.5, -4};
    model.seed = 99;
    const auto once = recorded(p, lineAudio(p, model));
    EXPECT_EQ(recorded(p, lineAudio(p, model)), once);
    model.seed = 100;
    EXPECT_NE(recorded(p, lineAudio(p, model)), once);
    EXPECT_EQ(once[0].size(), static_cast<std::size_t>(p.seconds * p.rate));
}

// To 2 steps: the plan's own burst has its peak set after the resampling,
// the line's before; and the plan's resampled burst loses its last few
// samples, which the line keeps.
TEST(LineRecording, UnimpairedLineIsThePlansBurst) {
    for (auto standard : {Standard::V23, Standard::Dtmf}) {
        auto p = plan(standard);
        p.rate = 7250;  // the burst's start, 0.4 s, a whole sample at both rates
        const auto own = channels(p);
        const auto line = lineAudio(p, LineModel{});
        const auto viaLine = channels(p, line);
        const auto end = static_cast<std::size_t>(line.burstEnd * p.rate / kLineRate) - 8;
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(viaLine[c].size(), own[c].size());
            int worst = 0;
            for (std::size_t i = 0; i < end; ++i)
                worst = std::max(worst, std::abs(int(own[c][i]) - int(viaLine[c][i])));
            EXPECT_LE(worst, 2) << "channel " << c;
        }
    }
}

TEST(LineRecording, ValuesThatAreNoNumbersAreRefused) {
    const auto p = plan(Standard::V23);
    const double nan = std::nan("");
    std::vector<std::pair<Plan, LineModel>> bad(6, {p, LineModel{}});
    bad[0].first.seconds = nan;
    bad[1].first.burstStart = INFINITY;
    bad[2].second.snrDb = nan;
    bad[3].second.humDb = -INFINITY;
    bad[4].second.tones.frequencyPercent = 60;  // the modulator's phase step would overflow
    bad[5].second.tones.bitRatePercent = nan;
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_THROW(lineAudio(bad[i].first, bad[i].second), std::invalid_argument) << i;
}

}  // namespace
}  // namespace cidgen
