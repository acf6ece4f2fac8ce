// A gap against its limit, judged with what its edges may be off: events
// made by hand, so that each gap and its uncertainty are exact.

#include <gtest/gtest.h>

#include "inspect/timing_rules.h"

namespace inspect {
namespace {

struct Case {
    const char* name;
    BurstKind standard;
    double ringEnd, ringDoubt;     // the first ring, from 0.5 s; seconds
    double messageAt, burstDoubt;  // the message's burst, 0.7 s long
    bool ok;
    const char* note;  // some of the first note
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class GapAgainstItsLimit : public testing::TestWithParam<Case> {};

TEST_P(GapAgainstItsLimit, HasTheBenefitOfItsEdgesDoubtAndShowsIt) {
    const auto& c = GetParam();
    const std::vector<LineEvent> events{
        {EventKind::Ring, 1, 0.5, c.ringEnd, 20, c.ringDoubt},
        {EventKind::Fsk, 1, c.messageAt, c.messageAt + 0.7, 0, c.burstDoubt},
        // Another channel's ring, right before the message: not this line's.
        {EventKind::Ring, 2, 0.5, c.messageAt - 0.1, 20, 0},
    };
    const auto t = CheckTiming(c.standard, 1, c.messageAt, c.messageAt + 0.7, events);
    EXPECT_EQ(PlacementName(t.placement), std::string("after-first-ring"));
    ASSERT_FALSE(t.notes.empty());
    EXPECT_EQ(t.ok, c.ok) << t.notes.front();
    EXPECT_NE(t.notes.front().find(c.note), std::string::npos) << t.notes.front();
    EXPECT_EQ(t.fault.empty(), c.ok) << t.fault;
}

using B = BurstKind;
INSTANTIATE_TEST_SUITE_P(
    Gaps, GapAgainstItsLimit,
    testing::Values(
        // 0.49 s, ± 0.03 s: it may have been 0.5 s.
        Case{"short_within_the_doubt", B::Bell202, 2.0, 0.02, 2.49, 0.01, true,
             "message began 0.490 s (± 0.030 s) after the first ring ended (Telcordia "
             "GR-30-CORE: at least 0.5 s, kept within what the edges are known to)"},
        // 0.46 s, ± 0.03 s: at most 0.49 s.
        Case{"short_beyond_the_doubt", B::Bell202, 2.0, 0.02, 2.46, 0.01, false,
             "message began 0.460 s (± 0.030 s) after the first ring ended; the standard asks "
             "at least 0.5 s (Telcordia GR-30-CORE)"},
        // Known to the sample: a millisecond short is short, and the figure
        // says so where two decimals would round it up to the limit.
        Case{"a_millisecond_short_known_exactly", B::Bell202, 2.0, 0, 2.499, 0, false,
             "message began 0.499 s (± 0.000 s) after the first ring ended; the standard asks "
             "at least 0.5 s"},
        Case{"well_inside", B::V23, 1.5, 0.022, 2.3, 0.012, true,
             "message began 0.800 s (± 0.034 s) after the first ring ended (ETSI EN 300 659-1: "
             "0.5 to 2 s)"},
        // The upper limit too.
        Case{"long_within_the_doubt", B::V23, 1.0, 0.022, 3.02, 0.012, true,
             "message began 2.020 s (± 0.034 s) after the first ring ended (ETSI EN 300 659-1: "
             "0.5 to 2 s, kept within what the edges are known to)"},
        Case{"long_beyond_the_doubt", B::V23, 1.0, 0.022, 3.04, 0.012, false,
             "message began 2.040 s (± 0.034 s) after the first ring ended; the standard asks "
             "0.5 to 2 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
