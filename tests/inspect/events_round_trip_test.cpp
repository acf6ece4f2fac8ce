// The line model's events through both programs, as support would meet
// them: cidgen writes the four files as the recorder saves them, and
// callerid-inspect reports on them (text, JSON and page). Each row is a
// recording at a fixed seed and what its report must say.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int run(const fs::path& dir, const std::string& command, const char* out) {
    const std::string cmd = "cd '" + dir.string() + "' && " + command + " >" + out + " 2>&1";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Report {
    std::string text, page;
    QJsonObject json;
};

struct Case {
    const char* name;
    const char* cidgen;                        // its arguments, besides --saved
    std::vector<const char*> says, neverSays;  // parts of the text report
    std::function<void(const Report&)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EventsRoundTrip : public testing::TestWithParam<Case> {};

TEST_P(EventsRoundTrip, ReportSaysWhatTheLineDid) {
    const auto& c = GetParam();
    reference::ScratchFolder scratch("callerid-events-round-trip");
    ASSERT_EQ(
        run(scratch.path(),
            std::string("'") + CIDGEN_PROGRAM + "' --seed 7 --saved rec " + c.cidgen, "cidgen.txt"),
        0)
        << slurp(scratch.path() / "cidgen.txt");
    const std::string inspect = std::string("'") + INSPECT_PROGRAM + "' --no-wav --no-pictures ";
    run(scratch.path(), inspect + "--out out rec", "text.txt");
    run(scratch.path(), inspect + "--json --out out rec", "json.txt");
    Report r;
    r.text = slurp(scratch.path() / "text.txt");
    r.page = slurp(scratch.path() / "out" / "report.html");
    r.json = QJsonDocument::fromJson(QByteArray::fromStdString(slurp(scratch.path() / "json.txt")))
                 .object();
    ASSERT_FALSE(r.json.isEmpty()) << slurp(scratch.path() / "json.txt");
    for (const char* part : c.says)
        EXPECT_NE(r.text.find(part), std::string::npos) << part << "\n" << r.text;
    for (const char* part : c.neverSays)
        EXPECT_EQ(r.text.find(part), std::string::npos) << part << "\n" << r.text;
    if (c.check) c.check(r);
}

QJsonArray eventsOf(const QJsonObject& root, const char* kind) {
    QJsonArray out;
    for (const auto& e : root["events"].toArray())
        if (e.toObject()["kind"].toString() == kind) out.append(e);
    return out;
}

void ringsAt(const Report& r, double hz) {
    const auto rings = eventsOf(r.json, "ring");
    ASSERT_FALSE(rings.isEmpty()) << r.text;
    for (const auto& ring : rings)
        EXPECT_NEAR(ring.toObject()["frequency_hz"].toDouble(), hz, 0.5) << r.text;
}

// The rate as the report gives it: how it was found, and within 0.05 % of
// the box's.
void rateFrom(const Report& r, const char* method, double hz, int mainsHz = 0) {
    const auto rate = r.json["rate"].toObject();
    EXPECT_EQ(rate["method"].toString().toStdString(), method) << r.text;
    EXPECT_NEAR(rate["hz"].toDouble(), hz, 0.0005 * hz) << r.text;
    EXPECT_EQ(rate["mains_hz"].toInt(), mainsHz) << r.text;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, EventsRoundTrip,
    testing::Values(
        // A reversal 0.8 s in, DTMF 0.3 s after it, a 50 Hz ring at 2.8 s:
        // the step with its levels (40 steps apart) and how long each level
        // held.
        Case{"reversal_held",
             "--standard dtmf --seconds 5 --step 1:0.805 --at 1.1 --ring 1:2.8:1.0:50",
             {"step (line reversal or off-hook), level "},
             {},
             [](const Report& r) {
                 const auto steps = eventsOf(r.json, "step");
                 ASSERT_EQ(steps.size(), 1) << r.text;
                 const auto s = steps[0].toObject();
                 EXPECT_NEAR(s["start_s"].toDouble(), 0.805, 0.005);
                 EXPECT_NEAR(s["level_after"].toDouble() - s["level_before"].toDouble(), 40, 4);
                 EXPECT_NEAR(s["held_before_s"].toDouble(), 0.8, 0.05) << r.text;
                 // At least up to the burst's tones, over which the level can
                 // be followed less far; no further than the ring.
                 EXPECT_GE(s["held_after_s"].toDouble(), 0.29) << r.text;
                 EXPECT_LE(s["held_after_s"].toDouble(), 2.0) << r.text;
             }},
        // The recording begins 0.5 s before a Bell 202 message, its first
        // ring before the file: no step at the file's start, and no timing
        // verdict, but what the file cannot show.
        Case{"begins_half_a_second_before_the_message",
             "--standard bell202 --seconds 8 --ring 1:0:2:20 --at 2.6 --ring 1:6.6:2:20 --begin "
             "2.1",
             {"the recording began 0.50 s before the message; whether a ring came before cannot "
              "be seen",
              "timing not judged"},
             {"0.000 s, channel 1: step", "its timing is off", "step ("},
             [](const Report& r) {
                 EXPECT_EQ(r.json["verdict"].toString(), "valid");
                 const auto m = r.json["messages"].toArray()[0].toObject();
                 EXPECT_FALSE(m["timing_judged"].toBool());
                 EXPECT_TRUE(m["timing_ok"].toBool());
                 for (const auto& c : r.json["causes"].toArray())
                     EXPECT_NE(c.toObject()["kind"].toString(), "timing");
             }},
        // The first ring cut by the file's start, the message 0.6 s after
        // it: the ring is said to be cut, and the gap is judged.
        Case{"ring_cut_by_the_start",
             "--standard v23 --seconds 5 --ring 1:0:2:25 --at 2.6 --ring 1:4:1:25 --begin 1.2",
             {"ring 1 of call 1, 25.0 Hz, cut by the file's start",
              "the ring before it was cut by the file's start", "timing as its standard asks"},
             {"step ("},
             [](const Report& r) {
                 const auto rings = eventsOf(r.json, "ring");
                 ASSERT_EQ(rings.size(), 2) << r.text;
                 EXPECT_TRUE(rings[0].toObject()["cut_start"].toBool());
                 EXPECT_FALSE(rings[1].toObject()["cut_start"].toBool());
             }},
        // Two calls in one recording, a Bell 202 message in each: each
        // message follows ring 1 of its own call.
        Case{"two_calls",
             "--standard bell202 --seconds 40 --ring 1:0.5:2:20 --at 3.0 --ring 1:6.5:2:20 "
             "--ring 1:20:2:20 --again 22.5 --ring 1:26:2:20",
             {"call 1, channel 1: 2 rings", "call 2, channel 1: 2 rings",
              "ring 1 of call 2, 20.0 Hz"},
             {"not the first", "off its standard"},
             [](const Report& r) {
                 const auto calls = r.json["calls"].toArray();
                 ASSERT_EQ(calls.size(), 2) << r.text;
                 EXPECT_EQ(calls[1].toObject()["rings"].toInt(), 2);
                 const auto messages = r.json["messages"].toArray();
                 ASSERT_EQ(messages.size(), 2) << r.text;
                 EXPECT_EQ(messages[0].toObject()["call"].toInt(), 1);
                 EXPECT_EQ(messages[1].toObject()["call"].toInt(), 2);
                 EXPECT_NE(r.page.find("<ul id=\"calls\">"), std::string::npos);
                 EXPECT_NE(r.page.find("call 2, channel 1: 2 rings"), std::string::npos);
             }},
        // A ring leaking onto the line's channel at six times the rails:
        // one 25 Hz ring, no step at its clipped edges, the message after it.
        Case{"ring_leak_clipped_at_the_rails",
             "--standard v23 --seconds 5 --channel 1 --ring 1:0.3:1.5:25:400 --at 2.6",
             {"ring 1 of call 1, 25.0 Hz", "timing as its standard asks"},
             {"step ("},
             [](const Report& r) { ringsAt(r, 25); }},
        // 20 Hz rings through a coupling that leaves their third harmonic
        // the strongest, clipped at the rails and not, at either end of the
        // device's rates.
        Case{"coupled_rings_clipped",
             "--standard bell202 --rate 6950 --seconds 10 --ring 1:0.5:2:20:1500 --at 3.0 "
             "--ring 1:6.5:2:20:1500 --ring-coupling 100",
             {"20."},
             {"59.", "60."},
             [](const Report& r) { ringsAt(r, 20); }},
        Case{"coupled_rings_not_clipped",
             "--standard bell202 --rate 7450 --seconds 10 --ring 1:0.5:2:20:600 --at 3.0 "
             "--ring 1:6.5:2:20:600 --ring-coupling 100",
             {"20."},
             {},
             [](const Report& r) { ringsAt(r, 20); }},
        // A ring-pulse alert, a quarter of a second of 25 Hz before the
        // burst, is a ring; as short a burst at a voice's pitch is not.
        Case{"ring_pulse_alert_and_a_short_60_hz_burst",
             "--standard v23 --seconds 6 --channel 0 --ring 0:0.5:0.25:25:200 "
             "--ring 0:2:0.25:60:200 --at 3.5",
             {"ring 1 of call 1, 25.0 Hz"},
             {"ring 2", "60.0 Hz"},
             [](const Report& r) { EXPECT_EQ(eventsOf(r.json, "ring").size(), 1) << r.text; }},
        // Mains hum is the box's clock: the rate from it, and the sender's
        // tones or bit rate judged against it. The hum before the burst,
        // between the file's start and the tones, is no ring.
        Case{"hum_50_sets_the_rate",
             "--standard v23 --rate 7050 --seconds 20 --hum -20",
             {"from the 50 Hz mains hum"},
             {"off its standard", "50.0 Hz"},
             [](const Report& r) { rateFrom(r, "mains-hum", 7050, 50); }},
        Case{"hum_60_sets_the_rate",
             "--standard bell202 --rate 7380 --seconds 20 --hum -30:60",
             {"from the 60 Hz mains hum"},
             {"off its standard", "60.0 Hz"},
             [](const Report& r) { rateFrom(r, "mains-hum", 7380, 60); }},
        Case{"hum_judges_tones_that_are_off",
             "--standard v23 --rate 7050 --seconds 20 --hum -25 --offset 2.5",
             {"the sender is off its standard", "mark tone 13", "space tone 21"},
             {"% fast", "% slow"},
             [](const Report& r) { rateFrom(r, "mains-hum", 7050, 50); }},
        Case{"hum_judges_a_bit_rate_that_is_off",
             "--standard bell202 --rate 7300 --seconds 20 --hum -25 --bit-rate-offset 2.5",
             {"the sender is off its standard", "bit rate 1230 b/s, 2.5 % fast"},
             {"% high", "% low"},
             [](const Report& r) { rateFrom(r, "mains-hum", 7300, 50); }},
        // A sender 2.6 % fast at the device's top rate: the seizure's lines
        // then name a rate outside the device's range, the message's own
        // tones the right one, and its bit rate is the cause.
        Case{"fast_sender_at_the_top_rate",
             "--standard bell202 --rate 7450 --seconds 8 --bit-rate-offset 2.6",
             {"from the FSK burst's tones", "bit rate 1231 b/s, 2.6 % fast"},
             {"% high", "% low", "device's nominal rate"},
             [](const Report& r) { rateFrom(r, "fsk-tones", 7450); }},
        // Without hum the tones set the rate; 20 Hz rings whose coupling
        // leaves their third harmonic at 60 Hz are no mains hum.
        Case{"coupled_rings_are_no_hum",
             "--standard bell202 --rate 7120 --seconds 30 --channel 0 --ring 0:1:2:20:1500 "
             "--ring 0:7:2:20:1500 --ring 0:13:2:20:1500 --ring 0:19:2:20:1500 "
             "--ring-coupling 100 --at 3.5",
             {"from the FSK burst's tones"},
             {"mains hum"},
             [](const Report& r) {
                 ringsAt(r, 20);
                 rateFrom(r, "fsk-tones", 7120);
             }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
