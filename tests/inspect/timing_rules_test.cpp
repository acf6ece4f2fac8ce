// A gap against its limit, judged with what its edges may be off: events
// made by hand, so that each gap and its uncertainty are exact.

#include <gtest/gtest.h>

#include "inspect/events/timing_rules.h"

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

namespace inspect {
namespace {

// Two calls on channel 1, each of two 2 s rings, apart by 11.5 s of
// silence; a Bell 202 message (0.7 s) at `at` in a file of `seconds`.
struct CallCase {
    const char* name;
    double at, seconds;
    const char* placement;
    int call;
    bool judged, ok;
    const char* note;  // a part of one of the notes
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class TimingPerCall : public testing::TestWithParam<CallCase> {};

TEST_P(TimingPerCall, CountsRingsWithinTheMessagesCall) {
    const auto& c = GetParam();
    std::vector<LineEvent> events{{EventKind::Ring, 1, 3, 5, 20, 0.02},
                                  {EventKind::Ring, 1, 9, 11, 20, 0.02},
                                  {EventKind::Ring, 1, 22.5, 24.5, 20, 0.02},
                                  {EventKind::Ring, 1, 28.5, 30.5, 20, 0.02}};
    const auto t = CheckTiming(BurstKind::Bell202, 1, c.at, c.at + 0.7, events, c.seconds);
    std::string notes;
    for (const auto& n : t.notes) notes += n + "\n";
    EXPECT_STREQ(PlacementName(t.placement), c.placement) << notes;
    EXPECT_EQ(t.call, c.call) << notes;
    EXPECT_EQ(t.judged, c.judged) << notes;
    EXPECT_EQ(t.ok, c.ok) << notes;
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, TimingPerCall,
    testing::Values(
        // After the second call's first ring: its second ring is the next,
        // the first call's two rings are not counted (nor is it "ring 3").
        CallCase{"after_the_first_ring_of_the_second_call", 25.0, 40, "after-first-ring", 2, true,
                 true, "the second ring began 2.800 s"},
        // 6.5 s after the first call's last ring: a silence that ends the
        // call, so the message is ahead of the second call's first ring.
        CallCase{"after_a_silence_that_ends_a_call", 17.5, 40, "before-first-ring", 2, true, false,
                 "message sent before the first ring"},
        // Ahead of the second call's first ring: Bell 202 sends nothing there.
        CallCase{"ahead_of_the_second_call", 20.5, 40, "before-first-ring", 2, true, false,
                 "message sent before the first ring"},
        // The file began 0.58 s before the message: no ring before it can
        // be seen, nothing is judged.
        CallCase{"the_file_began_just_before", 0.58, 40, "before-first-ring", 1, false, true,
                 "the recording began 0.58 s before the message; whether a ring came before "
                 "cannot be seen"},
        // The file ended 1 s after the message: whether the call rang again
        // cannot be seen.
        CallCase{"the_file_ended_just_after", 31.5, 33.2, "after-first-ring", 2, true, true,
                 "the recording ended 1.000 s after the message; whether another ring came "
                 "cannot be seen"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
