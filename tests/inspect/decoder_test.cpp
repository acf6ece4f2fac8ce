// An FSK message's bytes into fields, and the decoder on bursts at 8000 Hz
// straight from the transmitter.

#include <gtest/gtest.h>

#include "caller_id_burst.h"
#include "inspect/receivers/decoder.h"

namespace inspect {
namespace {

struct ParseCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Where false, the three expected fields are not compared, as the test returns before them.
    bool ok;
    const char* number;
    const char* nameField;
    const char* datetime;
};

class ParseFsk : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFsk, TakesWhatHoldsTogether) {
    const auto& c = GetParam();
    Message m;
    ASSERT_EQ(ParseFskMessage(c.bytes, m), c.ok);
    if (!c.ok) return;
    EXPECT_EQ(m.number, c.number);
    EXPECT_EQ(m.name, c.nameField);
    EXPECT_EQ(m.datetime, c.datetime);
}

// The second byte counts the body after it, and no checksum byte is included. In "mdmf" 0x09
// covers a field of 2 + 3 bytes and one of 2 + 2. In "sdmf" 0x0B is 11: eight digits of date and
// time, then the number "555". A field of length 0 is accepted and gives an empty number, while a
// length that reaches past the bytes present fails the whole message.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ParseFsk,
    testing::Values(
        ParseCase{"mdmf",
                  {0x80, 0x09, 0x02, 0x03, '1', '2', '3', 0x07, 0x02, 'A', 'B'},
                  true,
                  "123",
                  "AB",
                  ""},
        ParseCase{"sdmf",
                  {0x04, 0x0B, '1', '2', '1', '6', '0', '9', '3', '0', '5', '5', '5'},
                  true,
                  "555",
                  "",
                  "12160930"},
        ParseCase{
            "unknown_field_skipped", {0x80, 0x05, 0x11, 0x01, 'x', 0x02, 0x00}, true, "", "", ""},
        ParseCase{"empty", {}, false, "", "", ""},
        ParseCase{"length_byte_only", {0x80}, false, "", "", ""},
        ParseCase{"length_says_more", {0x80, 0x05, 0x02, 0x01, '1'}, false, "", "", ""},
        ParseCase{"field_runs_past_the_end", {0x80, 0x03, 0x02, 0x05, '1'}, false, "", "", ""},
        ParseCase{"field_header_cut", {0x80, 0x01, 0x02}, false, "", "", ""},
        ParseCase{"sdmf_too_short", {0x04, 0x03, '1', '2', '1'}, false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Puts 4000 zero samples, half a second at 8000 Hz, on each side, so the burst begins at index
// 4000 and does not touch either end.
std::vector<std::int16_t> withSilence(std::vector<std::int16_t> burst) {
    std::vector<std::int16_t> s(4000, 0);
    s.insert(s.end(), burst.begin(), burst.end());
    s.resize(s.size() + 4000, 0);
    return s;
}

TEST(DecodeChannel, ADamagedMessageIsReportedOnceWithItsFields) {
    const cidgen::Message sent{"05321234567", "AYSE YILMAZ", "12160930"};
    const auto signal = withSilence(cidgen::burstAt8k(cidgen::Standard::V23, sent, true));
    // spandsp alone drops it; the framing where the tones were finds it.
    EXPECT_TRUE(DecodeChannel(signal).empty());
    // The stretch opens 1000 samples (125 ms) before the burst at 4000 and runs to the end of the
    // signal, so the whole burst lies within it.
    const Stretch tones[] = {{3000, signal.size()}};
    const auto found = DecodeChannel(signal, tones);
    // Exactly one: the same damaged burst must not be listed twice. The assertion also guards the
    // found[0] reads below.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].checksumOk);
    EXPECT_EQ(found[0].number, sent.number);
    EXPECT_EQ(found[0].name, sent.name);
}

TEST(DecodeChannel, BothFskReceiversHearOneBurst) {
    // Each receiver decodes the other standard's burst too; the analysis
    // names the standard from the tones.
    const cidgen::Message sent{"4441234", "X", "01020304"};
    const auto found =
        DecodeChannel(withSilence(cidgen::burstAt8k(cidgen::Standard::Bell202, sent)));
    // Without this the loop below would pass on an empty result. The count is left open, since
    // more than one receiver may report the burst.
    ASSERT_FALSE(found.empty());
    for (const auto& m : found) {
        EXPECT_TRUE(m.checksumOk);
        EXPECT_EQ(m.number, sent.number);
    }
}

TEST(DecodeChannel, NothingInSilenceOrAtTheEdges) {
    EXPECT_TRUE(DecodeChannel(std::vector<std::int16_t>(16000, 0)).empty());
    EXPECT_TRUE(DecodeChannel(std::vector<std::int16_t>{}).empty());
    // A single full-scale sample: input far shorter than one bit must give no message.
    EXPECT_TRUE(DecodeChannel(std::vector<std::int16_t>(1, 32767)).empty());
}

TEST(DecodeChannel, ABurstCutAtTheFileEndIsNoMessage) {
    auto burst = cidgen::burstAt8k(cidgen::Standard::V23, {"05321234567", "AYSE", "12160930"});
    // Keeping two thirds drops the end of the message, and its checksum with it.
    burst.resize(burst.size() * 2 / 3);
    // Silence is added in front alone, unlike withSilence, so that the cut falls on the last
    // sample of the signal.
    std::vector<std::int16_t> s(4000, 0);
    s.insert(s.end(), burst.begin(), burst.end());
    const Stretch tones[] = {{0, s.size()}};
    // Finding nothing passes too; what must not appear is a message whose checksum holds.
    for (const auto& m : DecodeChannel(s, tones)) EXPECT_FALSE(m.checksumOk) << m.number;
}

}  // namespace
}  // namespace inspect
