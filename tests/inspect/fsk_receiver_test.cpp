// The FSK receivers through the line model (noise, twist, level, hum, tone
// offsets, the box's rate and its block normalization), and the checksum
// repair: what it repairs, what it leaves corrupt.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "caller_id_burst.h"
#include "capture/block_normalize.h"
#include "inspect/receivers/checksum_repair.h"
#include "inspect/receivers/fsk_burst_decoder.h"
#include "inspect/verdict/analysis.h"
#include "inspect/writers/report.h"
#include "line_model.h"

namespace inspect {
namespace {

using cidgen::Standard;

struct LineCase {
    const char* name;
    Standard standard;
    cidgen::LineModel model;
    double amplitude = 30;  // the burst's peak, in sample steps
    // Hum as strong as the burst over a 3 s file is taken for a ring, and
    // the burst inside a ring is not looked at: spandsp's receivers decode
    // it, unnamed by its tones.
    bool named = true;
};

cidgen::LineModel at(double snrDb) {
    cidgen::LineModel m;
    m.snrDb = snrDb;
    return m;
}

cidgen::LineModel with(cidgen::LineModel m, void (*change)(cidgen::LineModel&)) {
    change(m);
    return m;
}

class FskLine : public testing::TestWithParam<LineCase> {};

// Each row a few dB or so inside what the receivers decode every time in
// the decoding curve, at three seeds and rates across the box's range.
TEST_P(FskLine, DecodesTheNumberExactly) {
    const auto& c = GetParam();
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        cidgen::Plan plan;
        plan.standard = c.standard;
        plan.rate = 6950 + 200 * (seed - 1) + 25;
        plan.burstStart = 0.5;
        plan.seconds = 3;
        plan.amplitude = c.amplitude;
        plan.noise = 0;
        plan.seed = seed;
        plan.message = {"0532123456" + std::to_string(seed), "AYSE YILMAZ", "12160930"};
        auto model = c.model;
        model.seed = seed * 7919;
        SignalSet set;
        auto channels = cidgen::recorded(plan, cidgen::lineAudio(plan, model));
        for (int ch = 0; ch < kChannels; ++ch) {
            set.channels[ch] = std::move(channels[ch]);
            set.names[ch] = "sinyal" + std::to_string(ch) + ".dat";
        }
        const auto a = Analyse(set, std::nullopt);
        ASSERT_EQ(a.verdict, Verdict::Valid) << a.reason;
        const auto& m = a.messages.front();
        EXPECT_EQ(m.message.number, plan.message.number);
        EXPECT_EQ(m.message.name, plan.message.name);
        if (c.named) {
            EXPECT_EQ(m.standard,
                      c.standard == Standard::V23 ? BurstKind::V23 : BurstKind::Bell202);
        };
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, FskLine,
    testing::Values(
        LineCase{"v23_snr_9_db", Standard::V23, at(9)},
        LineCase{"bell_snr_8_db", Standard::Bell202, at(8)},
        LineCase{"v23_space_10_db_under", Standard::V23,
                 with(at(20), [](cidgen::LineModel& m) { m.tones.twistDb = -10; })},
        LineCase{"bell_space_10_db_under", Standard::Bell202,
                 with(at(20), [](cidgen::LineModel& m) { m.tones.twistDb = -10; })},
        LineCase{"v23_peak_3_steps", Standard::V23, at(20), 3},
        LineCase{"bell_peak_3_steps", Standard::Bell202, at(20), 3},
        LineCase{"v23_hum_50_hz_as_strong", Standard::V23,
                 with(at(20), [](cidgen::LineModel& m) { m.humDb = 0; }), 30, false},
        LineCase{"bell_hum_60_hz_as_strong", Standard::Bell202,
                 with(at(20),
                      [](cidgen::LineModel& m) {
                          m.humDb = 0;
                          m.humHz = 60;
                      }),
                 30, false},
        LineCase{"v23_tones_1_5_percent_high", Standard::V23,
                 with(at(20), [](cidgen::LineModel& m) { m.tones.frequencyPercent = 1.5; })},
        LineCase{"bell_tones_1_5_percent_low", Standard::Bell202,
                 with(at(20), [](cidgen::LineModel& m) { m.tones.frequencyPercent = -1.5; })},
        LineCase{"v23_bit_rate_1_5_percent_low", Standard::V23,
                 with(at(20), [](cidgen::LineModel& m) { m.tones.bitRatePercent = -1.5; })}),
    [](const auto& info) { return std::string(info.param.name); });

// An MDMF message (type, length, date, number, name) with its checksum.
std::vector<std::uint8_t> message(const std::string& number, const std::string& name) {
    std::vector<std::uint8_t> m{0x80, 0};
    const auto field = [&](std::uint8_t type, const std::string& body) {
        m.push_back(type);
        m.push_back(static_cast<std::uint8_t>(body.size()));
        m.insert(m.end(), body.begin(), body.end());
    };
    field(0x01, "12160930");
    field(0x02, number);
    field(0x07, name);
    m[1] = static_cast<std::uint8_t>(m.size() - 2);
    unsigned sum = 0;
    for (const auto b : m) sum += b;
    m.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return m;
}

// Offsets into message("05321234567", "AYSE"): the number's first digit
// is byte 14, the name's first letter byte 27.
constexpr std::size_t kNumber = 14, kName = 27;

struct Flip {
    std::size_t byte;
    int bit;
    float certainty;  // of the bit as received
    bool damaged;     // received flipped
};

struct RepairCase {
    const char* name;
    std::vector<Flip> bits;
    RepairKind kind;
    int flipped;  // for a repair
};

class Repair : public testing::TestWithParam<RepairCase> {};

TEST_P(Repair, TakesOnlyAClearRepair) {
    const auto& c = GetParam();
    const auto sent = message("05321234567", "AYSE");
    auto received = sent;
    std::vector<float> certainty(8 * sent.size(), 40.f);  // far beyond any flip
    for (const auto& f : c.bits) {
        if (f.damaged) received[f.byte] ^= static_cast<std::uint8_t>(1 << f.bit);
        certainty[8 * f.byte + f.bit] = f.certainty;
    }
    const auto out = RepairChecksum(received, certainty);
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind == RepairKind::Repaired || c.kind == RepairKind::Intact) {
        EXPECT_EQ(out.bytes, sent);
        EXPECT_EQ(out.flippedBits, c.flipped);
    } else {
        EXPECT_EQ(out.bytes, received);  // left as it came
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, Repair,
    testing::Values(
        RepairCase{"intact", {{kNumber, 2, 0.5f, false}}, RepairKind::Intact, 0},
        // '2' received as '6' (bit 2), the least certain bit.
        RepairCase{"one_bit_in_the_number",
                   {{kNumber + 3, 2, 0.8f, true}, {kNumber + 5, 1, 3.f, false}},
                   RepairKind::Repaired,
                   1},
        RepairCase{"two_bits_number_and_name",
                   {{kNumber + 1, 0, 1.f, true}, {kName + 2, 4, 1.5f, true}},
                   RepairKind::Repaired,
                   2},
        RepairCase{"the_check_byte_itself", {{kName + 4, 3, 0.3f, true}}, RepairKind::Repaired, 1},
        // A digit's bit 6 set ('1' read as 'q') and a letter's cleared ('Y'
        // read as 0x19): the sum holds as received, the fields do not, and
        // the two unsure bits mend both.
        RepairCase{"errors_that_cancel_in_the_sum",
                   {{kNumber + 4, 6, 1.f, true}, {kName + 1, 6, 1.5f, true}},
                   RepairKind::Repaired,
                   2},
        // '3' received as '2': setting bit 0 of the '2' after it instead
        // makes the sum hold as well ("05231234567"), and is as likely.
        RepairCase{"two_repairs_equally_likely",
                   {{kNumber + 2, 0, 1.f, true}, {kNumber + 3, 0, 1.f, false}},
                   RepairKind::Ambiguous,
                   0},
        // Wrong, but sure of it: no flip is a fair guess.
        RepairCase{"a_certain_bit_is_not_flipped",
                   {{kNumber + 3, 2, 20.f, true}},
                   RepairKind::Unrepairable,
                   0},
        // 'Y' lost bit 6 for sure; setting bit 6 of a digit instead would
        // make the sum hold, but a number of letters is no number.
        RepairCase{"a_repair_that_breaks_a_field",
                   {{kName + 1, 6, 40.f, true}, {kNumber + 4, 6, 0.5f, false}},
                   RepairKind::Unrepairable,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Repair, MalformedInputIsNoRepair) {
    const auto sent = message("123", "A");
    EXPECT_EQ(RepairChecksum(sent, std::vector<float>(3, 0.f)).kind, RepairKind::Unrepairable);
    EXPECT_EQ(RepairChecksum({}, {}).kind, RepairKind::Unrepairable);
    // A certainty that is no number repairs nothing, however the rest looks.
    auto damaged = sent;
    damaged[kNumber] ^= 1;  // '1' received as '0'; its bit unsure
    std::vector<float> certainty(8 * sent.size(), 40.f);
    certainty[8 * kNumber] = 0.5f;
    EXPECT_EQ(RepairChecksum(damaged, certainty).kind, RepairKind::Repaired);
    certainty[5] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(RepairChecksum(damaged, certainty).kind, RepairKind::Unrepairable);
}

TEST(RepairWords, SaysHowManyBits) {
    EXPECT_EQ(RepairWords(0), "");
    EXPECT_EQ(RepairWords(1), "valid after repairing 1 bit");
    EXPECT_EQ(RepairWords(3), "valid after repairing 3 bits");
}

// A V.23 burst made here bit by bit at the box's rate, so that one bit can
// be sent wrong: from `wrongFrom` to 1 − wrongFrom of its length as its
// opposite, at `gain` times the level of the others.
std::vector<std::uint8_t> burstWithOneDoubtfulBit(const std::vector<std::uint8_t>& bytes,
                                                  std::size_t doubtfulBit, double rate,
                                                  double wrongFrom, double gain) {
    std::vector<int> bits;
    for (int i = 0; i < 300; ++i) bits.push_back(i % 2);
    for (int i = 0; i < 180; ++i) bits.push_back(1);
    std::size_t doubtful = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bits.push_back(0);
        for (int i = 0; i < 8; ++i) {
            if (8 * k + static_cast<std::size_t>(i) == doubtfulBit) doubtful = bits.size();
            bits.push_back((bytes[k] >> i) & 1);
        }
        bits.push_back(1);
    }
    for (int i = 0; i < 10; ++i) bits.push_back(1);
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 1.5);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(2.5 * rate));
    const double start = 0.5;
    double phase = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 140 + noise(random);
        const double t = (i / rate - start) * 1200;
        const auto k = static_cast<std::size_t>(std::max(t, 0.0));
        if (t >= 0 && k < bits.size()) {
            int bit = bits[k];
            // The doubtful bit's middle 60 % sent as its opposite.
            const double within = t - static_cast<double>(k);
            if (k == doubtful && within >= wrongFrom && within <= 1 - wrongFrom) bit = !bit;
            phase += 2 * std::numbers::pi * (bit ? 1300 : 2100) / rate;
            v += (k == doubtful ? gain : 1) * 30 * std::sin(phase);
        }
        out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    }
    capture::msDc(out);
    return out;
}

SignalSet oneBurst(std::vector<std::uint8_t> channel) {
    SignalSet set;
    for (int ch = 0; ch < kChannels; ++ch) {
        set.channels[ch] = ch == 1 ? channel : std::vector<std::uint8_t>(channel.size(), 128);
        set.names[ch] = "sinyal" + std::to_string(ch) + ".dat";
    }
    return set;
}

// Bit 2 of the number's fourth digit: '2' (0x32) sent as '6'.
constexpr std::size_t kDoubtfulBit = 8 * (kNumber + 3) + 2;

TEST(RepairThroughTheAnalysis, ADoubtfulBitGuessedWrongIsRepairedAndSaidSo) {
    // Most of the bit sent wrong and weak: the receiver takes it for a 1,
    // unsure of it.
    const auto set = oneBurst(
        burstWithOneDoubtfulBit(message("05321234567", "AYSE"), kDoubtfulBit, 7200, 0.1, 0.5));
    const auto a = Analyse(set, std::nullopt);
    ASSERT_EQ(a.verdict, Verdict::Valid) << a.reason;
    const auto& m = a.messages.front().message;
    EXPECT_EQ(m.number, "05321234567");
    EXPECT_EQ(m.repairedBits, 1);
    EXPECT_NE(a.reason.find("number 05321234567; valid after repairing 1 bit"), std::string::npos)
        << a.reason;
    const OutputFiles none;
    EXPECT_NE(JsonReport(a, set, none).find("\"repaired_bits\": 1"), std::string::npos)
        << JsonReport(a, set, none);
    EXPECT_NE(TextReport(a, set, none).find("Message (valid after repairing 1 bit)"),
              std::string::npos);
}

TEST(RepairThroughTheAnalysis, ABitSentWrongForSureStaysCorrupt) {
    const auto set =
        oneBurst(burstWithOneDoubtfulBit(message("05321234567", "AYSE"), kDoubtfulBit, 7200, 0, 1));
    const auto a = Analyse(set, std::nullopt);
    EXPECT_EQ(a.verdict, Verdict::Corrupt) << a.reason;
    ASSERT_EQ(a.messages.size(), 1u);
    EXPECT_FALSE(a.messages.front().message.checksumOk);
    EXPECT_EQ(a.messages.front().message.number, "05361234567");  // as received
    EXPECT_EQ(a.messages.front().message.repairedBits, 0);
    EXPECT_NE(JsonReport(a, set, OutputFiles{}).find("\"repaired_bits\": 0"), std::string::npos);
}

}  // namespace
}  // namespace inspect
