// What the line carried reaches the page, the SVGs and the JSON as text a
// parser accepts: bytes that are not UTF-8 become U+FFFD, one each.

#include <gtest/gtest.h>

#include "inspect/writers/escaping.h"

namespace inspect {
namespace {

// U+FFFD encoded in UTF-8, so one replaced input byte becomes three output bytes.
const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Strings rather than char pointers, so that a case can carry a NUL byte.
    std::string in, out;
};

class CleanUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(CleanUtf8Test, KeepsWellFormedTextAndMarksTheRest) {
    EXPECT_EQ(CleanUtf8(GetParam().in), GetParam().out);
}

// A malformed sequence gets one mark per byte, not one per sequence: ED A0 80 would decode to the
// surrogate U+D800, so all three bytes are marked. The literal after \xFE is split because the hex
// escape would otherwise take the "e" as another digit.
INSTANTIATE_TEST_SUITE_P(
    Bytes, CleanUtf8Test,
    testing::Values(Utf8Case{"ascii", "AYSE 0532", "AYSE 0532"},
                    Utf8Case{"two_three_four_bytes", "\xC3\xA7 \xE2\x80\x93 \xF0\x9F\x93\x9E",
                             "\xC3\xA7 \xE2\x80\x93 \xF0\x9F\x93\x9E"},
                    Utf8Case{"tab_and_newline_kept", "a\tb\nc", "a\tb\nc"},
                    Utf8Case{"control_characters", std::string("a\x01\x1B\x7F", 4) + "b",
                             "a" + kFffd + kFffd + kFffd + "b"},
                    Utf8Case{"nul", std::string("a\0b", 3), "a" + kFffd + "b"},
                    Utf8Case{"latin1_byte_alone",
                             "Ay\xFE"
                             "e",
                             "Ay" + kFffd + "e"},
                    Utf8Case{"overlong_slash", "\xC0\xAF", kFffd + kFffd},
                    Utf8Case{"overlong_three_bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                    Utf8Case{"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                    Utf8Case{"above_u10ffff", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
                    Utf8Case{"cut_at_the_end", "ab\xE2\x80", "ab" + kFffd + kFffd},
                    Utf8Case{"continuation_alone", "\x80x", kFffd + "x"}),
    [](const auto& info) { return info.param.name; });

TEST(Latin1ToUtf8, GivesEachByteItsOwnCharacter) {
    // 0xFE splits into its top two bits and low six: C0 + 3 = C3, 80 + 3E = BE.
    EXPECT_EQ(Latin1ToUtf8("Ay\xFE"
                           "e"),
              "Ay\xC3\xBE"
              "e");
    // The explicit lengths keep the leading NUL from ending the literal. Bytes below 0x80 stay
    // single, the other two double: 4 bytes in, 6 out.
    EXPECT_EQ(Latin1ToUtf8(std::string("\x00\x7F\x80\xFF", 4)),
              std::string("\x00\x7F\xC2\x80\xC3\xBF", 6));
    // Every byte survives the trip: the result is always well-formed.
    std::string all;
    // Leaves out control characters below 0x20 and 0x7F, since CleanUtf8 replaces such characters
    // even in well-formed text.
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x7F) all += static_cast<char>(b);
    const auto utf8 = Latin1ToUtf8(all);
    EXPECT_EQ(CleanUtf8(utf8), utf8);
}

TEST(EscapeMarkup, QuotesWhatMarkupWouldReadAsItsOwn) {
    EXPECT_EQ(EscapeMarkup("<b class=\"x\">A & B</b>"),
              "&lt;b class=&quot;x&quot;&gt;A &amp; B&lt;/b&gt;");
    // An apostrophe stays as it is, so escaped text fits only in attributes with double quotes.
    EXPECT_EQ(EscapeMarkup("the device's rate"), "the device's rate");
    // Existing entities are escaped again, so text must pass through exactly once.
    EXPECT_EQ(EscapeMarkup("&amp;"), "&amp;amp;");
}

}  // namespace
}  // namespace inspect
