// A ring's frequency is its fundamental, even where the line's coupling
// leaves its third harmonic the strongest, clipped at the rails or not; and
// a ring at 50 or 60 Hz is not read at a third or a half of that.

#include <gtest/gtest.h>

#include "inspect/verdict/analysis.h"
#include "recorded_set.h"

namespace inspect {
namespace {

struct Case {
    const char* name;
    double rate, hz, peak;  // the ring's fundamental peak before the coupling, in steps
    double third, couplingHz;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RingFrequency : public testing::TestWithParam<Case> {};

TEST_P(RingFrequency, IsTheFundamental) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.rate = c.rate;
    plan.seconds = 4;
    plan.ringOnChannel0 = false;
    plan.withBurst = false;
    cidgen::Ring ring{1, 0.5, 2, c.hz, c.peak};
    ring.third = c.third;
    ring.couplingHz = c.couplingHz;
    plan.rings = {ring};
    const auto a = Analyse(recorded(plan), c.rate);
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events.front().kind, EventKind::Ring);
    EXPECT_NEAR(a.events.front().frequency, c.hz, 0.5);
}

// Through two first-order high-passes at 100 Hz a 20 Hz fundamental keeps
// 0.038 of itself and its third harmonic (0.3 of it) 0.265: the third is
// twice as strong. A peak of 1500 before the coupling is 58 steps of
// fundamental and 119 of third harmonic at the box, far past its rails.
INSTANTIATE_TEST_SUITE_P(
    Rings, RingFrequency,
    testing::Values(Case{"coupled_20hz_clipped_6950", 6950, 20, 1500, 0.3, 100},
                    Case{"coupled_20hz_clipped_7200", 7200, 20, 1500, 0.3, 100},
                    Case{"coupled_20hz_clipped_7450", 7450, 20, 1500, 0.3, 100},
                    Case{"coupled_20hz_6950", 6950, 20, 600, 0.3, 100},
                    Case{"coupled_20hz_7200", 7200, 20, 600, 0.3, 100},
                    Case{"coupled_20hz_7450", 7450, 20, 600, 0.3, 100},
                    Case{"coupled_25hz", 7200, 25, 800, 0.3, 100},
                    Case{"plain_20hz_clipped", 7200, 20, 300, 0, 0},
                    Case{"plain_50hz", 7200, 50, 60, 0, 0}, Case{"plain_60hz", 7200, 60, 60, 0, 0},
                    Case{"plain_60hz_with_a_third", 7200, 60, 60, 0.3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
