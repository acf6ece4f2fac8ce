// What happened on the line, on recordings made by the burst generator and
// normalized as the recorder saves them: the events each must yield (rings
// with their frequency, alerts, steps, the caller-ID burst), where the
// message sat, whether its timing keeps to its standard (each rule broken
// once), and the likely causes, in their order.

#include <gtest/gtest.h>

#include <functional>

#include "inspect/verdict/analysis.h"
#include "recorded_set.h"

namespace inspect {
namespace {

struct Event {
    EventKind kind;
    int channel;
    double start, end;     // seconds; a step's end is its start
    double frequency = 0;  // rings
    double tolerance = 0;  // for start and end, where the default is not enough
};

struct Case {
    const char* name;
    std::function<void(cidgen::Plan&)> plan;
    std::vector<Event> events;
    const char* verdict;
    const char* placement;  // of the one message; nullptr: no message
    const char* fault;      // a part of the timing note that breaks it; nullptr: timing ok
    std::vector<const char*> causes;  // their kinds, most likely first
    // Whether the file shows enough before the message to judge its timing.
    bool judged = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where the generator puts things is where they are, give or take a 10 ms
// window, the block a ring's edge falls in, and the rate's estimate.
constexpr double kEdge = 0.03, kStepTime = 0.005, kRingHz = 0.5;

class LineEvents : public testing::TestWithParam<Case> {};

TEST_P(LineEvents, EventsPlacementTimingAndCauses) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.ringOnChannel0 = false;
    plan.seconds = 5;
    c.plan(plan);
    const auto a = Analyse(recorded(plan), std::nullopt);
    EXPECT_STREQ(VerdictName(a.verdict), c.verdict) << a.reason;

    ASSERT_EQ(a.events.size(), c.events.size()) << [&] {
        std::string s;
        for (const auto& e : a.events)
            s += std::string(EventKindName(e.kind)) + " ch" + std::to_string(e.channel) + " " +
                 std::to_string(e.start) + "-" + std::to_string(e.end) + "\n";
        return s;
    }();
    for (std::size_t k = 0; k < c.events.size(); ++k) {
        const auto& want = c.events[k];
        const auto& got = a.events[k];
        SCOPED_TRACE("event " + std::to_string(k));
        EXPECT_STREQ(EventKindName(got.kind), EventKindName(want.kind));
        EXPECT_EQ(got.channel, want.channel);
        const double tolerance = want.tolerance > 0             ? want.tolerance
                                 : want.kind == EventKind::Step ? kStepTime
                                                                : kEdge;
        EXPECT_NEAR(got.start, want.start, tolerance);
        EXPECT_NEAR(got.end, want.end, tolerance);
        EXPECT_NEAR(got.frequency, want.frequency, kRingHz);
    }

    // Rings, alerts and steps are events, not bursts: no burst is left that
    // nothing explains, so none gets a zoom of its own.
    for (int ch = 0; ch < kChannels; ++ch)
        for (std::size_t k = 0; k < a.channels[ch].burstKinds.size(); ++k)
            EXPECT_NE(a.channels[ch].burstKinds[k], BurstKind::Unknown)
                << "channel " << ch << ", burst at "
                << a.channels[ch].stats.bursts[k].start / a.rate.hz << " s";

    if (!c.placement) {
        EXPECT_TRUE(a.messages.empty()) << a.messages.front().message.number;
    } else {
        ASSERT_EQ(a.messages.size(), 1u) << a.reason;
        const auto& timing = a.messages.front().timing;
        EXPECT_STREQ(PlacementName(timing.placement), c.placement);
        std::string notes;
        for (const auto& n : timing.notes) notes += n + "\n";
        EXPECT_EQ(timing.judged, c.judged) << notes;
        if (!c.judged) {
            EXPECT_NE(notes.find("whether a ring came before cannot be seen"), std::string::npos)
                << notes;
        }
        EXPECT_EQ(timing.ok, c.fault == nullptr) << notes;
        if (c.fault) {
            EXPECT_NE(timing.fault.find(c.fault), std::string::npos) << timing.fault;
            // The verdict flags it too.
            EXPECT_NE(a.reason.find(timing.fault), std::string::npos) << a.reason;
        }
    }

    std::vector<std::string> kinds;
    std::string texts;
    for (const auto& cause : a.causes) {
        kinds.push_back(cause.kind);
        texts += cause.text + "\n";
    }
    EXPECT_EQ(kinds, std::vector<std::string>(c.causes.begin(), c.causes.end())) << texts;
}

using S = cidgen::Standard;
using K = EventKind;
constexpr double kV23 = 0.731;  // seconds: the generated V.23 burst, seizure to checksum
constexpr double kBell = 0.731;
constexpr double kDtmf = 1.32;

// A ring indicator's pulses on channel 1, 1.6 s of them (a whole number of
// cycles at each frequency), then a Bell 202 message 0.6 s after they end:
// one ring of their frequency, and no step at their edges. They begin off
// the blocks' boundaries, as a real ring does (see the aligned case below).
Case pulses(const char* name, double hz, double duty) {
    constexpr double kStart = 0.3013, kSeconds = 1.6, kAt = kStart + kSeconds + 0.6;
    return Case{name,
                [=](cidgen::Plan& p) {
                    p.standard = cidgen::Standard::Bell202;
                    p.ringIndicators = {{1, kStart, kSeconds, hz, duty}};
                    p.burstStart = kAt;
                },
                {{EventKind::Ring, 1, kStart, kStart + kSeconds, hz},
                 {EventKind::Fsk, 1, kAt, kAt + kBell}},
                "valid",
                "after-first-ring",
                nullptr,
                {}};
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, LineEvents,
    testing::Values(
        // Ahead of the ringing, as ETSI sends it: reversal, alert, message, ring.
        Case{"v23_ahead_of_ringing",
             [](cidgen::Plan& p) {
                 p.steps = {{1, 0.805}};
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.2;
                 p.rings = {{1, 2.3, 1.5}};
             },
             {{K::Step, 1, 0.805, 0.805},
              {K::Alert, 1, 1.0, 1.1},
              {K::Fsk, 1, 1.2, 1.2 + kV23},
              {K::Ring, 1, 2.3, 3.8, 25}},
             "valid",
             "before-first-ring",
             nullptr,
             {}},
        // Between the first and second ring, as ETSI allows too.
        Case{"v23_during_ringing",
             [](cidgen::Plan& p) {
                 p.rings = {{1, 0.3, 1.5}, {1, 3.8, 1.0}};
                 p.burstStart = 2.6;
             },
             {{K::Ring, 1, 0.3, 1.8, 25}, {K::Fsk, 1, 2.6, 2.6 + kV23}, {K::Ring, 1, 3.8, 4.8, 25}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // North American: 20 Hz rings, the message in the silence between.
        Case{
            "bell202_between_rings",
            [](cidgen::Plan& p) {
                p.seconds = 8;
                p.standard = S::Bell202;
                p.rings = {{1, 0.2, 2.0, 20}, {1, 6.2, 1.5, 20}};
                p.burstStart = 2.8;
            },
            {{K::Ring, 1, 0.2, 2.2, 20}, {K::Fsk, 1, 2.8, 2.8 + kBell}, {K::Ring, 1, 6.2, 7.7, 20}},
            "valid",
            "after-first-ring",
            nullptr,
            {}},
        // DTMF ahead of a 50 Hz ring, after a reversal.
        Case{"dtmf_ahead_of_ringing",
             [](cidgen::Plan& p) {
                 p.standard = S::Dtmf;
                 p.steps = {{1, 0.805}};
                 p.burstStart = 1.1;
                 p.rings = {{1, 2.8, 1.0, 50}};
             },
             {{K::Step, 1, 0.805, 0.805},
              {K::Dtmf, 1, 1.1, 1.1 + kDtmf},
              {K::Ring, 1, 2.8, 3.8, 50}},
             "valid",
             "before-first-ring",
             nullptr,
             {}},
        // A ring indicator at the rings' frequencies, whatever its duty cycle.
        pulses("ring_indicator_15hz_20pct", 15, 0.2), pulses("ring_indicator_15hz_50pct", 15, 0.5),
        pulses("ring_indicator_15hz_80pct", 15, 0.8), pulses("ring_indicator_25hz_20pct", 25, 0.2),
        pulses("ring_indicator_25hz_50pct", 25, 0.5), pulses("ring_indicator_25hz_80pct", 25, 0.8),
        pulses("ring_indicator_50hz_20pct", 50, 0.2), pulses("ring_indicator_50hz_50pct", 50, 0.5),
        pulses("ring_indicator_50hz_80pct", 50, 0.8), pulses("ring_indicator_70hz_20pct", 70, 0.2),
        pulses("ring_indicator_70hz_50pct", 70, 0.5), pulses("ring_indicator_70hz_80pct", 70, 0.8),
        // An opto-coupler that pulls the line low while it conducts.
        Case{"ring_indicator_pulling_low",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.ringIndicators = {{1, 0.3013, 1.6, 25, 0.3, -60}};
                 p.burstStart = 2.5;
             },
             {{K::Ring, 1, 0.3013, 1.9013, 25}, {K::Fsk, 1, 2.5, 2.5 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // Edges that take 0.4 ms (three samples), as an opto-coupler's
        // through its load may.
        Case{"ring_indicator_slow_edges",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.ringIndicators = {{1, 0.3013, 1.6, 25, 0.3, 60, 0.0004}};
                 p.burstStart = 2.5;
             },
             {{K::Ring, 1, 0.3013, 1.9013, 25}, {K::Fsk, 1, 2.5, 2.5 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // Weak pulses in twice the usual noise, at 70 Hz and 80 % duty: the
        // pauses, 21 samples, bring two edges close, each of which must
        // still stand out from the noise around the other.
        Case{"ring_indicator_weak_in_noise",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.noise = 3;
                 p.ringIndicators = {{1, 0.3013, 1.6, 70, 0.8, 30}};
                 p.burstStart = 2.5;
             },
             {{K::Ring, 1, 0.3013, 1.9013, 70}, {K::Fsk, 1, 2.5, 2.5 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // 15 Hz at 7200 samples a second is six blocks a period: begun on a
        // block's boundary, every rising edge falls on one and is lost with
        // the level. The falling edges alone still make the ring, its ends
        // known to half a period (33 ms).
        Case{"ring_indicator_rising_edges_lost",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.ringIndicators = {{1, 0.3, 1.6, 15, 0.2}};
                 p.burstStart = 2.5;
             },
             {{K::Ring, 1, 0.3, 1.9, 15, 0.034}, {K::Fsk, 1, 2.5, 2.5 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // The second ring's pulses cut off by the file's end after 0.15 s,
        // short of a ring's least length: still a ring, not steps.
        Case{"ring_indicator_cut_off_by_the_end",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.ringIndicators = {{1, 0.3013, 1.0, 25, 0.5}, {1, 4.8513, 1.0, 25, 0.5}};
                 p.burstStart = 1.9013;
             },
             {{K::Ring, 1, 0.3013, 1.3013, 25},
              {K::Fsk, 1, 1.9013, 1.9013 + kBell},
              {K::Ring, 1, 4.8513, 5.0, 25}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // Reversals beside a ring indicator: one before it and an off-hook
        // after it on its channel, one on another line while it rings.
        Case{"reversals_beside_a_ring_indicator",
             [](cidgen::Plan& p) {
                 p.steps = {{1, 0.805}, {2, 2.905}, {1, 4.305}};
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.2;
                 p.ringIndicators = {{1, 2.3013, 1.6, 25, 0.5}};
             },
             {{K::Step, 1, 0.805, 0.805},
              {K::Alert, 1, 1.0, 1.1},
              {K::Fsk, 1, 1.2, 1.2 + kV23},
              {K::Ring, 1, 2.3013, 3.9013, 25},
              {K::Step, 2, 2.905, 2.905},
              {K::Step, 1, 4.305, 4.305}},
             "valid",
             "before-first-ring",
             nullptr,
             {}},
        // A reversal (down) 0.1 s before the pulses (up), closer than their trains'
        // gaps: a step of its own, not the ring's first edge.
        Case{"reversal_right_before_a_ring_indicator",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.steps = {{1, 0.2051, -40}};
                 p.ringIndicators = {{1, 0.3013, 1.6, 25, 0.3}};
                 p.burstStart = 2.5;
             },
             {{K::Step, 1, 0.2051, 0.2051},
              {K::Ring, 1, 0.3013, 1.9013, 25},
              {K::Fsk, 1, 2.5, 2.5 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // On the boundary: 0.5 s after the first ring, as generated, is
        // what the standard asks, whether the ring is a sine or pulses.
        Case{"bell202_exactly_half_a_second_after_the_ring",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.rings = {{1, 0.3, 2.0, 20}};
                 p.burstStart = 2.8;
             },
             {{K::Ring, 1, 0.3, 2.3, 20}, {K::Fsk, 1, 2.8, 2.8 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        Case{"bell202_half_a_second_after_ring_pulses",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.ringIndicators = {{1, 0.3013, 2.0, 20, 0.5}};
                 p.burstStart = 2.8013;
             },
             {{K::Ring, 1, 0.3013, 2.3013, 20}, {K::Fsk, 1, 2.8013, 2.8013 + kBell}},
             "valid",
             "after-first-ring",
             nullptr,
             {}},
        // Each rule broken once.
        Case{"bell202_too_soon_after_the_ring",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.rings = {{1, 0.3, 2.0, 20}};
                 p.burstStart = 2.42;
             },
             {{K::Ring, 1, 0.3, 2.3, 20}, {K::Fsk, 1, 2.42, 2.42 + kBell}},
             "valid",
             "after-first-ring",
             "message began 0.120 s (± 0.034 s) after the first ring ended; the standard asks at "
             "least 0.5 s",
             {"timing"}},
        // Well short of the limit, beyond what the edges may be off: the
        // figure shows by how much.
        Case{"bell202_clearly_too_soon_after_the_ring",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.rings = {{1, 0.3, 2.0, 20}};
                 p.burstStart = 2.6;
             },
             {{K::Ring, 1, 0.3, 2.3, 20}, {K::Fsk, 1, 2.6, 2.6 + kBell}},
             "valid",
             "after-first-ring",
             "message began 0.300 s (± 0.034 s) after the first ring ended; the standard asks at "
             "least 0.5 s",
             {"timing"}},
        Case{"v23_too_late_after_the_ring",
             [](cidgen::Plan& p) {
                 p.rings = {{1, 0.3, 1.0}};
                 p.burstStart = 3.6;
             },
             {{K::Ring, 1, 0.3, 1.3, 25}, {K::Fsk, 1, 3.6, 3.6 + kV23}},
             "valid",
             "after-first-ring",
             "after the first ring ended; the standard asks 0.5 to 2 s",
             {"timing"}},
        Case{"v23_second_ring_too_soon",
             [](cidgen::Plan& p) {
                 p.rings = {{1, 0.3, 1.0}, {1, 2.8, 1.0}};
                 p.burstStart = 2.0;
             },
             {{K::Ring, 1, 0.3, 1.3, 25}, {K::Fsk, 1, 2.0, 2.0 + kV23}, {K::Ring, 1, 2.8, 3.8, 25}},
             "valid",
             "after-first-ring",
             "the second ring began 0.070 s (± 0.034 s) after the message ended; the standard asks "
             "at least 0.2 s",
             {"timing"}},
        Case{"v23_too_close_to_the_alert",
             [](cidgen::Plan& p) {
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.12;
                 p.rings = {{1, 2.2, 1.0}};
             },
             {{K::Alert, 1, 1.0, 1.1}, {K::Fsk, 1, 1.12, 1.12 + kV23}, {K::Ring, 1, 2.2, 3.2, 25}},
             "valid",
             "before-first-ring",
             "message began 0.019 s (± 0.016 s) after the alert ended; the standard asks 0.045 to "
             "0.5 s",
             {"timing"}},
        Case{"v23_first_ring_too_late",
             [](cidgen::Plan& p) {
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.2;
                 p.rings = {{1, 3.0, 1.0}};
             },
             {{K::Alert, 1, 1.0, 1.1}, {K::Fsk, 1, 1.2, 1.2 + kV23}, {K::Ring, 1, 3.0, 4.0, 25}},
             "valid",
             "before-first-ring",
             "after the message ended; the standard asks 0.2 to 0.5 s",
             {"timing"}},
        Case{"v23_alert_too_soon_after_the_reversal",
             [](cidgen::Plan& p) {
                 p.steps = {{1, 0.945}};
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.2;
                 p.rings = {{1, 2.3, 1.0}};
             },
             {{K::Step, 1, 0.945, 0.945},
              {K::Alert, 1, 1.0, 1.1},
              {K::Fsk, 1, 1.2, 1.2 + kV23},
              {K::Ring, 1, 2.3, 3.3, 25}},
             "valid",
             "before-first-ring",
             "after the line reversal; the standard asks at least 0.1 s",
             {"timing"}},
        // The file shows the line at rest for 6.5 s before the message: no
        // ring came before it in its call.
        Case{"v23_ahead_without_an_alert",
             [](cidgen::Plan& p) {
                 p.seconds = 9;
                 p.burstStart = 6.5;
                 p.rings = {{1, 7.55, 1.0}};
             },
             {{K::Fsk, 1, 6.5, 6.5 + kV23}, {K::Ring, 1, 7.55, 8.55, 25}},
             "valid",
             "before-first-ring",
             "no dual-tone alert before the message",
             {"timing"}},
        Case{"bell202_ahead_of_ringing",
             [](cidgen::Plan& p) {
                 p.standard = S::Bell202;
                 p.alerts = {{1, 1.0, 0.1}};
                 p.burstStart = 1.2;
                 p.rings = {{1, 2.3, 2.0, 20}};
             },
             {{K::Alert, 1, 1.0, 1.1}, {K::Fsk, 1, 1.2, 1.2 + kBell}, {K::Ring, 1, 2.3, 4.3, 20}},
             "valid",
             "before-first-ring",
             "message sent before the first ring; Telcordia GR-30-CORE sends it between",
             {"timing"}},
        Case{"dtmf_too_soon_after_the_reversal",
             [](cidgen::Plan& p) {
                 p.standard = S::Dtmf;
                 p.steps = {{1, 0.905}};
                 p.burstStart = 1.0;
                 p.rings = {{1, 2.7, 1.0}};
             },
             {{K::Step, 1, 0.905, 0.905},
              {K::Dtmf, 1, 1.0, 1.0 + kDtmf},
              {K::Ring, 1, 2.7, 3.7, 25}},
             "valid",
             "before-first-ring",
             "after the line reversal; the standard asks at least 0.2 s",
             {"timing"}},
        // The likely causes, each with its own fixture.
        Case{"clipped",
             [](cidgen::Plan& p) {
                 p.amplitude = 400;
                 p.burstStart = 1.0;
             },
             {{K::Fsk, 1, 1.0, 1.0 + kV23}},
             "valid",
             "no-ring",
             nullptr,
             {"clipping"},
             false},
        // Only the last 0.28 s of the message are left in the file.
        Case{"cut_at_the_start",
             [](cidgen::Plan& p) { p.burstStart = -0.45; },
             {{K::Fsk, 1, 0.0, kV23 - 0.45}},
             "undecoded",
             nullptr,
             nullptr,
             {"cut-start"}},
        Case{"cut_at_the_end",
             [](cidgen::Plan& p) { p.burstStart = 4.6; },
             {{K::Fsk, 1, 4.6, 5.0}},
             "undecoded",
             nullptr,
             nullptr,
             {"cut-end"}},
        // The line rings on channel 0, the message comes on channel 2.
        Case{"message_on_another_channel",
             [](cidgen::Plan& p) {
                 p.channel = 2;
                 p.steps = {{0, 0.805}};
                 p.rings = {{0, 1.0, 1.5}};
                 p.burstStart = 3.2;
             },
             {{K::Step, 0, 0.805, 0.805}, {K::Ring, 0, 1.0, 2.5, 25}, {K::Fsk, 2, 3.2, 3.2 + kV23}},
             "valid",
             "no-ring",
             nullptr,
             {"channel"},
             false},
        // The recording begins half a second before a Bell 202 message,
        // its call's first ring before the file, the second in it: nothing
        // before the message to judge its timing by, and no step at the
        // file's first sample.
        Case{"begins_half_a_second_before_the_message",
             [](cidgen::Plan& p) {
                 p.seconds = 7;
                 p.standard = S::Bell202;
                 p.burstStart = 0.5;
                 p.rings = {{1, 4.5, 2.0, 20}};
             },
             {{K::Fsk, 1, 0.5, 0.5 + kBell}, {K::Ring, 1, 4.5, 6.5, 20}},
             "valid",
             "before-first-ring",
             nullptr,
             {},
             false},
        // 12 % slower than the device streams: the tones still say V.23.
        Case{"rate_outside_the_device_range",
             [](cidgen::Plan& p) {
                 p.rate = 6300;
                 p.burstStart = 1.0;
             },
             // Read at the nominal rate, the file seems 12.5 % shorter.
             {{K::Fsk, 1, 1.0 * 6300 / 7200, (1.0 + kV23) * 6300 / 7200}},
             "undecoded",
             nullptr,
             nullptr,
             {"rate"}},
        Case{"too_weak",
             [](cidgen::Plan& p) {
                 p.amplitude = 1.8;
                 p.noise = 1.3;
                 p.burstStart = 1.0;
             },
             // A clean burst of 3 steps decodes; this one, under 2 steps
             // RMS and with noise as strong, is found by its tones only.
             {{K::Fsk, 1, 1.0, 1.0 + kV23, 0, 0.25}},
             "undecoded",
             nullptr,
             nullptr,
             {"weak", "noisy"}},
        Case{"too_noisy",
             [](cidgen::Plan& p) {
                 p.amplitude = 40;
                 p.noise = 28;
                 p.burstStart = 1.0;
             },
             // Found by its tones in 0.3 s windows, not by its level.
             {{K::Fsk, 1, 1.0, 1.0 + kV23, 0, 0.25}},
             "undecoded",
             nullptr,
             nullptr,
             {"noisy"}},
        Case{"rings_without_caller_id",
             [](cidgen::Plan& p) {
                 p.withBurst = false;
                 p.rings = {{1, 0.5, 1.5}, {1, 3.0, 1.5}};
             },
             {{K::Ring, 1, 0.5, 2.0, 25}, {K::Ring, 1, 3.0, 4.5, 25}},
             "no-burst",
             nullptr,
             nullptr,
             {"no-tones"}},
        Case{"no_signal",
             [](cidgen::Plan& p) {
                 p.withBurst = false;
                 p.noise = 0;
             },
             {},
             "no-signal",
             nullptr,
             nullptr,
             {"no-signal"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
