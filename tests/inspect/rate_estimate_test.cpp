// The rate from the bursts: which bursts count, and what is not a
// caller-ID burst whatever its tones.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "inspect/reading/rate_estimate.h"

namespace inspect {
namespace {

struct CombineCase {
    const char* name;
    std::vector<BurstTones> bursts;
    double hz;
    const char* method;
    double implied = 0;  // the DTMF rate outside the device's range, to be tried first
};

class Combine : public testing::TestWithParam<CombineCase> {};

TEST_P(Combine, PrefersFskAndTakesTheMedian) {
    const auto r = CombineRates(GetParam().bursts);
    EXPECT_DOUBLE_EQ(r.hz, GetParam().hz);
    EXPECT_EQ(r.method, GetParam().method);
    EXPECT_DOUBLE_EQ(r.implied, GetParam().implied);
}

using K = BurstKind;
INSTANTIATE_TEST_SUITE_P(
    Bursts, Combine,
    testing::Values(
        CombineCase{"none", {}, 7200, "default"},
        CombineCase{"unknown_only", {{K::Unknown, 0}, {K::Unknown, 0}}, 7200, "default"},
        CombineCase{"one_fsk", {{K::V23, 7123}}, 7123, "fsk-tones"},
        // An odd one out does not move the median.
        CombineCase{"median_of_three",
                    {{K::V23, 7100}, {K::Bell202, 7300}, {K::V23, 7110}},
                    7110,
                    "fsk-tones"},
        CombineCase{"median_of_two", {{K::V23, 7100}, {K::V23, 7110}}, 7105, "fsk-tones"},
        CombineCase{"fsk_before_dtmf", {{K::Dtmf, 7000}, {K::V23, 7150}}, 7150, "fsk-tones"},
        CombineCase{"dtmf_alone", {{K::Dtmf, 7050}}, 7050, "dtmf-grid"},
        // Outside what a device streams at: a misfit, not a rate.
        // (the DTMF one kept aside, for the DTMF receiver to try).
        CombineCase{
            "implausible_ignored", {{K::V23, 6000}, {K::Dtmf, 8000}}, 7200, "default", 8000},
        CombineCase{"dtmf_outside_kept_aside", {{K::Dtmf, 7560}}, 7200, "default", 7560},
        CombineCase{"dtmf_inside_wins", {{K::Dtmf, 7560}, {K::Dtmf, 7440}}, 7440, "dtmf-grid"},
        CombineCase{"fsk_inside_wins", {{K::Dtmf, 7560}, {K::V23, 7100}}, 7100, "fsk-tones"}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<float> tones(std::initializer_list<double> hz, double seconds, double rate = 7200) {
    std::vector<float> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        for (double f : hz)
            s[i] += static_cast<float>(30 * std::sin(2 * std::numbers::pi * f * i / rate));
    return s;
}

struct NotCallerIdCase {
    const char* name;
    std::vector<float> samples;
};

class NotCallerId : public testing::TestWithParam<NotCallerIdCase> {};

TEST_P(NotCallerId, IsUnknown) {
    EXPECT_EQ(ClassifyBurst(GetParam().samples).kind, BurstKind::Unknown);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, NotCallerId,
    testing::Values(NotCallerIdCase{"silence", std::vector<float>(7200, 0.f)},
                    NotCallerIdCase{"nothing", {}}, NotCallerIdCase{"one_tone", tones({1300}, 1)},
                    // Mark and space of V.23 at once, without the seizure's lines.
                    NotCallerIdCase{"two_steady_tones", tones({1300, 2100}, 1)},
                    // One DTMF digit held: too few tones to fit a grid to.
                    NotCallerIdCase{"one_dtmf_digit", tones({697, 1209}, 0.5)},
                    NotCallerIdCase{"short_fsk_like_click", tones({1300, 1300, 1700, 1100}, 0.05)}),
    [](const auto& info) { return std::string(info.param.name); });

// The seizure's pattern held long enough is V.23, and the mark gives the
// rate: the same lines that make the click above unknown only by its length.
// (The mark is given twice: the long run of mark bits makes it the strongest.)
TEST(ClassifyBurst, TheSeizurePatternGivesStandardAndRate) {
    for (double rate : {6950.0, 7200.0, 7450.0}) {
        const auto v23 = ClassifyBurst(tones({1300, 1300, 1700, 1100}, 1, rate));
        EXPECT_EQ(v23.kind, BurstKind::V23) << rate;
        EXPECT_NEAR(v23.rate, rate, rate * 0.001);
        const auto bell = ClassifyBurst(tones({1200, 1200, 1700, 2300}, 1, rate));
        EXPECT_EQ(bell.kind, BurstKind::Bell202) << rate;
        EXPECT_NEAR(bell.rate, rate, rate * 0.001);
    }
}

}  // namespace
}  // namespace inspect
