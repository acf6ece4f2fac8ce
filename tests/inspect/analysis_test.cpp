// The whole analysis on recordings made by the burst generator and
// normalized as the recorder saves them: the verdict, the message, the
// standard named from the tones, and the rate found from them.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "inspect/verdict/analysis.h"
#include "recorded_set.h"

namespace inspect {
namespace {

struct Case {
    const char* name;
    std::function<void(cidgen::Plan&)> plan;
    Verdict verdict;
    const char* standard;  // of the one message expected; nullptr: none
    const char* rateMethod;
    const char* reason = nullptr;  // a part of it, where the words matter
};

const cidgen::Message kMessage{"05321234567", "AYSE YILMAZ", "12160930"};

class Analyse : public testing::TestWithParam<Case> {};

TEST_P(Analyse, FindsWhatWasSent) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.message = kMessage;
    c.plan(plan);
    const auto a = inspect::Analyse(recorded(plan), std::nullopt);
    EXPECT_EQ(VerdictName(a.verdict), std::string(VerdictName(c.verdict))) << a.reason;
    EXPECT_EQ(a.rate.method, c.rateMethod);
    if (c.reason) {
        EXPECT_NE(a.reason.find(c.reason), std::string::npos) << a.reason;
    }
    if (a.rate.method != "default") {
        // Within 0.2 %; the two rates below differ by more than that.
        EXPECT_NEAR(a.rate.hz, plan.rate, plan.rate * 0.002);
    }
    if (!c.standard) {
        EXPECT_TRUE(a.messages.empty()) << a.messages.front().message.number;
        return;
    }
    ASSERT_EQ(a.messages.size(), 1u) << a.reason;
    const auto& m = a.messages.front();
    EXPECT_EQ(m.channel, plan.channel);
    EXPECT_STREQ(StandardName(m.standard), c.standard);
    EXPECT_EQ(m.message.checksumOk, !plan.breakChecksum);
    EXPECT_EQ(m.message.number, plan.message.number);
    if (plan.standard != cidgen::Standard::Dtmf) {
        EXPECT_EQ(m.message.name, plan.message.name);
        EXPECT_EQ(m.message.datetime, plan.message.datetime);
    }
    // The burst starts where it was put, give or take a 10 ms window.
    EXPECT_NEAR(m.time, plan.burstStart, 0.02);
    EXPECT_GT(m.snrDb, 15);
}

using S = cidgen::Standard;
INSTANTIATE_TEST_SUITE_P(
    Recordings, Analyse,
    testing::Values(Case{"v23", [](cidgen::Plan&) {}, Verdict::Valid, "V.23", "fsk-tones"},
                    Case{"bell202", [](cidgen::Plan& p) { p.standard = S::Bell202; },
                         Verdict::Valid, "Bell 202", "fsk-tones"},
                    Case{"dtmf", [](cidgen::Plan& p) { p.standard = S::Dtmf; }, Verdict::Valid,
                         "DTMF", "dtmf-grid"},
                    // Slower and faster devices: 7200 would be off by 1 % and 1.4 %.
                    Case{"v23_at_7120", [](cidgen::Plan& p) { p.rate = 7120; }, Verdict::Valid,
                         "V.23", "fsk-tones"},
                    Case{"bell202_at_7300",
                         [](cidgen::Plan& p) {
                             p.rate = 7300;
                             p.standard = S::Bell202;
                         },
                         Verdict::Valid, "Bell 202", "fsk-tones"},
                    Case{"dtmf_at_7050",
                         [](cidgen::Plan& p) {
                             p.rate = 7050;
                             p.standard = S::Dtmf;
                         },
                         Verdict::Valid, "DTMF", "dtmf-grid"},
                    Case{"on_channel_3_late",
                         [](cidgen::Plan& p) {
                             p.channel = 3;
                             p.burstStart = 2.2;
                         },
                         Verdict::Valid, "V.23", "fsk-tones"},
                    // Fields of 15 and 17 bytes, either side of the length spandsp mangles.
                    Case{"long_fields",
                         [](cidgen::Plan& p) {
                             p.message = {"902125551234567", "MEHMET ALI OZTURK", "01010000"};
                         },
                         Verdict::Valid, "V.23", "fsk-tones"},
                    Case{"number_only",
                         [](cidgen::Plan& p) {
                             p.message = {"4441234", "", ""};
                         },
                         Verdict::Valid, "V.23", "fsk-tones"},
                    Case{"big_dc_offset", [](cidgen::Plan& p) { p.dcOffset = -90; }, Verdict::Valid,
                         "V.23", "fsk-tones"},
                    Case{"v23_bad_checksum", [](cidgen::Plan& p) { p.breakChecksum = true; },
                         Verdict::Corrupt, "V.23", "fsk-tones"},
                    Case{"bell202_bad_checksum",
                         [](cidgen::Plan& p) {
                             p.standard = S::Bell202;
                             p.breakChecksum = true;
                         },
                         Verdict::Corrupt, "Bell 202", "fsk-tones"},
                    Case{"no_burst", [](cidgen::Plan& p) { p.withBurst = false; }, Verdict::NoBurst,
                         nullptr, "default"},
                    Case{"silence",
                         [](cidgen::Plan& p) {
                             p.withBurst = false;
                             p.ringOnChannel0 = false;
                             p.noise = 0;
                         },
                         Verdict::NoSignal, nullptr, "default"},
                    // Tones there, but buried: a support engineer must hear "too noisy"
                    // (the level alone does not even show a burst).
                    Case{"drowned_in_noise",
                         [](cidgen::Plan& p) {
                             p.amplitude = 40;
                             p.noise = 40;
                         },
                         Verdict::Undecoded, nullptr, "fsk-tones", "too noisy (channel 1)"},
                    // Three steps of the 8-bit scale: the receiver cannot follow it.
                    Case{"too_weak",
                         [](cidgen::Plan& p) {
                             p.amplitude = 1.5;
                             p.noise = 1.5;
                         },
                         Verdict::Undecoded, nullptr, "fsk-tones", "too weak (channel 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyseGivenRate, KeepsTheRateItIsGiven) {
    cidgen::Plan plan;
    plan.message = kMessage;
    const auto a = inspect::Analyse(recorded(plan), 7180.0);
    EXPECT_EQ(a.rate.hz, 7180.0);
    EXPECT_EQ(a.rate.method, "given");
    EXPECT_EQ(a.verdict, Verdict::Valid);
}

// Whatever the bytes and however few, an answer and no crash.
TEST(AnalyseAnyBytes, GivesAVerdict) {
    std::mt19937 random(3);
    for (std::size_t n : {1u, 2u, 3u, 79u, 80u, 81u, 1000u, 20000u}) {
        for (int fill : {-1, 0, 255, 128}) {
            SignalSet set;
            for (int c = 0; c < kChannels; ++c) {
                set.channels[c].resize(n);
                for (auto& b : set.channels[c])
                    b = static_cast<std::uint8_t>(fill < 0 ? random() : fill);
            }
            const auto a = inspect::Analyse(set, std::nullopt);
            EXPECT_FALSE(a.reason.empty()) << n << " samples, fill " << fill;
            if (fill >= 0) {
                EXPECT_EQ(a.verdict, Verdict::NoSignal) << n << " samples, fill " << fill;
            }
        }
    }
}

}  // namespace
}  // namespace inspect
