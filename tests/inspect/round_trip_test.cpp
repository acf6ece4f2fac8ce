// The round trip: a caller-ID burst made by the generator is streamed by
// the simulated device, recorded by the shipped recorder under its own
// Xvfb, and the four files it leaves are given to the shipped inspector.
// What comes out must be what went in: number, name, date, the standard,
// and the rate the burst was made at; a ring indicator's pulses as one ring.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <functional>
#include <string>
#include <vector>

#include "round_trip.h"

namespace e2e {
namespace {

struct Case {
    const char* name;
    std::function<void(cidgen::Plan&)> plan;
    int reportsPerSecond;  // how fast the simulated device streams
    const char* verdict;
    int exitStatus;
    const char* standard;  // nullptr: no message
};

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, TheInspectorFindsWhatWasSent) {
    const auto& c = GetParam();
    const RunFolder run(c.name);
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.burstStart = 1.5;
    plan.seconds = 3.5;
    c.plan(plan);
    Delivered delivered;
    ASSERT_NO_FATAL_FAILURE(
        RecordThroughTheRecorder(run.path(), plan, c.reportsPerSecond, delivered));

    QJsonObject root;
    EXPECT_EQ(RunInspector(run.path(), "--no-wav --no-pictures --no-html", root), c.exitStatus);
    EXPECT_EQ(root["verdict"].toString().toStdString(), c.verdict);
    const auto rate = root["rate"].toObject();
    if (plan.withBurst) {
        EXPECT_NEAR(rate["hz"].toDouble(), plan.rate, plan.rate * 0.002)
            << rate["method"].toString().toStdString();
    } else {
        EXPECT_EQ(rate["method"].toString(), "default");
    }
    const auto messages = root["messages"].toArray();
    if (!c.standard) {
        EXPECT_TRUE(messages.isEmpty());
        return;
    }
    // The device starts the stream over after its end; when the window's
    // close comes late, a second copy of the burst is in the files too.
    ASSERT_GE(messages.size(), 1);
    for (const auto& message : messages) {
        const auto m = message.toObject();
        EXPECT_EQ(m["channel"].toInt(-1), plan.channel);
        EXPECT_EQ(m["standard"].toString().toStdString(), c.standard);
        EXPECT_EQ(m["number"].toString().toStdString(), plan.message.number);
        EXPECT_EQ(m["checksum_ok"].toBool(), !plan.breakChecksum);
        if (plan.standard != cidgen::Standard::Dtmf) {
            EXPECT_EQ(m["name"].toString().toStdString(), plan.message.name);
            EXPECT_EQ(m["datetime"].toString().toStdString(), plan.message.datetime);
        }
    }
    const auto m = messages[0].toObject();
    if (!plan.ringIndicators.empty()) {
        // The pulses are one ring of their frequency and length (the first
        // copy of the stream: a second may be cut off by the close), none of
        // their edges a step; the message after it, 0.5 s after as
        // generated, keeps its timing.
        const auto& pulses = plan.ringIndicators.front();
        std::vector<QJsonObject> rings;
        for (const auto& event : root["events"].toArray()) {
            const auto e = event.toObject();
            if (e["channel"].toInt(-1) != pulses.channel) continue;
            EXPECT_NE(e["kind"].toString(), "step") << e["start_s"].toDouble() << " s";
            if (e["kind"].toString() == "ring") rings.push_back(e);
        }
        ASSERT_FALSE(rings.empty());
        EXPECT_NEAR(rings[0]["end_s"].toDouble() - rings[0]["start_s"].toDouble(), pulses.seconds,
                    0.03);
        EXPECT_NEAR(rings[0]["frequency_hz"].toDouble(), pulses.frequency, 0.5);
        EXPECT_NEAR(m["time_s"].toDouble() - rings[0]["end_s"].toDouble(),
                    plan.burstStart - pulses.start - pulses.seconds, 0.03);
        EXPECT_EQ(m["placement"].toString(), "after-first-ring");
        EXPECT_TRUE(m["timing_ok"].toBool()) << root["reason"].toString().toStdString();
    }
    // Where the burst sits in the kept minute: counted from the stream's
    // start, less what the recorder let go when the stream was longer.
    const double kept = root["samples"].toDouble();
    EXPECT_NEAR(m["time_s"].toDouble(), plan.burstStart - (delivered.samples - kept) / plan.rate,
                0.05 + delivered.dropped / plan.rate)
        << delivered.samples << " samples delivered, " << kept << " kept, " << delivered.dropped
        << " dropped";
}

using S = cidgen::Standard;
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    testing::Values(Case{"v23", [](cidgen::Plan&) {}, 1000, "valid", 0, "V.23"},
                    Case{"bell202", [](cidgen::Plan& p) { p.standard = S::Bell202; }, 1000, "valid",
                         0, "Bell 202"},
                    Case{"dtmf",
                         [](cidgen::Plan& p) {
                             p.standard = S::Dtmf;
                             p.channel = 2;
                         },
                         1000, "valid", 0, "DTMF"},
                    Case{"broken_checksum", [](cidgen::Plan& p) { p.breakChecksum = true; }, 1000,
                         "corrupt", 1, "V.23"},
                    Case{"no_burst", [](cidgen::Plan& p) { p.withBurst = false; }, 1000, "no-burst",
                         1, nullptr},
                    // A device that streams 445 reports a second: 7120 samples a second.
                    Case{"device_at_7120", [](cidgen::Plan& p) { p.rate = 7120; }, 445, "valid", 0,
                         "V.23"},
                    // A box whose channel carries a ring indicator's pulses
                    // (25 Hz, on 30 % of each cycle), a Bell 202 message 0.5 s
                    // after them.
                    Case{"ring_indicator_then_bell202",
                         [](cidgen::Plan& p) {
                             p.standard = S::Bell202;
                             p.ringOnChannel0 = false;
                             p.ringIndicators = {{1, 0.3013, 1.2, 25, 0.3}};
                             p.burstStart = 2.0013;
                         },
                         1000, "valid", 0, "Bell 202"},
                    // Longer than the recorder keeps: the burst near the end stays.
                    Case{"longer_than_kept",
                         [](cidgen::Plan& p) {
                             p.seconds = 62;
                             p.burstStart = 58;
                             p.channel = 3;
                         },
                         2000, "valid", 0, "V.23"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
