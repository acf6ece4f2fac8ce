// Each FSK burst's anatomy as the inspector measures it, on bursts of known
// make from the line model at 20 dB: the seizure's and the mark run's
// bits, the bit rate, each tone's frequency and the twist; and a sender
// off its standard's tolerance named as a cause of its own.

#include "inspect/receivers/burst_anatomy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "caller_id_burst.h"
#include "inspect/verdict/analysis.h"
#include "line_model.h"

namespace inspect {
namespace {

using cidgen::Standard;

struct AnatomyCase {
    const char* name;
    Standard standard;
    int seizureBits, markBits;
    double bitRatePercent = 0, tonePercent = 0, twistDb = 0;
    bool senderCause = false;  // outside the standard's tolerance
};

class Anatomy : public testing::TestWithParam<AnatomyCase> {};

// The box's rate is given, as a rate measured from something else on the
// line (hum, rings, DTMF) would give it: the tones are then judged too.
TEST_P(Anatomy, MeasuresTheBurstAsMade) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.standard = c.standard;
    plan.rate = 7180;
    plan.burstStart = 0.5;
    plan.seconds = 3;
    plan.noise = 0;
    plan.amplitude = 40;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    cidgen::LineModel model;
    model.snrDb = 20;
    model.seed = 4242;
    model.tones = {c.tonePercent, c.bitRatePercent, c.twistDb, c.seizureBits, c.markBits};
    SignalSet set;
    auto channels = cidgen::recorded(plan, cidgen::lineAudio(plan, model));
    for (int ch = 0; ch < kChannels; ++ch) {
        set.channels[ch] = std::move(channels[ch]);
        set.names[ch] = "sinyal" + std::to_string(ch) + ".dat";
    }
    const auto a = Analyse(set, plan.rate);
    ASSERT_EQ(a.verdict, Verdict::Valid) << a.reason;
    const auto& b = a.messages.front().message.anatomy;
    EXPECT_NEAR(b.seizureBits, c.seizureBits, 2);
    EXPECT_NEAR(b.markBits, c.markBits, 2);
    const bool bell = c.standard == Standard::Bell202;
    const double baud = 1200 * (1 + c.bitRatePercent / 100);
    const double mark = (bell ? 1200 : 1300) * (1 + c.tonePercent / 100);
    const double space = (bell ? 2200 : 2100) * (1 + c.tonePercent / 100);
    EXPECT_NEAR(b.baud, baud, 0.003 * baud);
    EXPECT_NEAR(b.markHz, mark, 0.003 * mark);
    EXPECT_NEAR(b.spaceHz, space, 0.003 * space);
    EXPECT_NEAR(TwistDb(b), c.twistDb, 1);
    const bool cause = std::any_of(a.causes.begin(), a.causes.end(),
                                   [](const Cause& k) { return k.kind == "sender"; });
    std::string causes;
    for (const auto& k : a.causes) causes += k.kind + ": " + k.text + "\n";
    EXPECT_EQ(cause, c.senderCause) << causes;
}

INSTANTIATE_TEST_SUITE_P(
    Bursts, Anatomy,
    testing::Values(
        AnatomyCase{"v23_etsi", Standard::V23, 300, 180},
        AnatomyCase{"v23_bt_shortest", Standard::V23, 96, 55},
        AnatomyCase{"bell_telcordia", Standard::Bell202, 300, 180},
        AnatomyCase{"bell_short_seizure", Standard::Bell202, 20, 150},
        AnatomyCase{"v23_clock_2_6_percent_fast", Standard::V23, 300, 180, 2.6, 0, 0, true},
        AnatomyCase{"bell_clock_4_percent_slow", Standard::Bell202, 300, 180, -4, 0, 0, true},
        AnatomyCase{"v23_clock_within_tolerance", Standard::V23, 300, 180, 0.8},
        AnatomyCase{"bell_tones_3_percent_low", Standard::Bell202, 300, 180, 0, -3, 0, true},
        AnatomyCase{"v23_tones_3_percent_high", Standard::V23, 300, 180, 0, 3, 0, true},
        AnatomyCase{"v23_space_6_db_under", Standard::V23, 300, 180, 0, 0, -6},
        AnatomyCase{"bell_space_4_db_over", Standard::Bell202, 300, 180, 0, 0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tolerance, NamesWhatIsOutsideAndBy) {
    FskAnatomy a;
    a.baud = 1231.2;
    a.markHz = 1300;
    a.spaceHz = 2150;  // 2.4 % high
    const auto v23 = OutOfTolerance(a, BurstKind::V23, false);
    ASSERT_EQ(v23.size(), 2u);
    EXPECT_EQ(v23[0], "bit rate 1231 b/s, 2.6 % fast; the standard allows ±1 %");
    EXPECT_EQ(v23[1], "space tone 2150 Hz, 2.4 % high; the standard allows ±1.5 %");
    // Where the tones gave the box's rate, only the bit rate is judged.
    EXPECT_EQ(OutOfTolerance(a, BurstKind::V23, true).size(), 1u);
    EXPECT_TRUE(OutOfTolerance(FskAnatomy{}, BurstKind::V23, false).empty());  // not measured
    EXPECT_TRUE(OutOfTolerance(a, BurstKind::Dtmf, false).empty());
}

}  // namespace
}  // namespace inspect
