#include "device/wide_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace device {
namespace {

struct Utf8Case {
    std::string name;
    std::wstring text;
    std::size_t maxCodePoints;
    std::string expected;
};

class ToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(ToUtf8Test, Converts) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(toUtf8(c.text.c_str(), c.maxCodePoints), c.expected);
}

// A code unit given as a number; wchar_t has 32 bits on Linux, 16 on Windows.
wchar_t unit(std::uint32_t value) { return static_cast<wchar_t>(value); }

const auto caseName = [](const ::testing::TestParamInfo<Utf8Case>& info) {
    return info.param.name;
};

// The same answer whatever the width of wchar_t.
INSTANTIATE_TEST_SUITE_P(
    Strings, ToUtf8Test,
    ::testing::Values(Utf8Case{"Ascii", L"Ornivex", 256, "Ornivex"},
                      Utf8Case{"TwoByte", L"\u00e7\u011f", 256, "\xc3\xa7\xc4\x9f"},
                      Utf8Case{"ThreeByte", L"\u20ac", 256, "\xe2\x82\xac"},
                      Utf8Case{"FourByte", L"\U0001F4DE", 256, "\xf0\x9f\x93\x9e"},
                      Utf8Case{"LoneSurrogate", std::wstring{L'a', unit(0xD800), L'b'}, 256,
                               "a\xef\xbf\xbd"
                               "b"},
                      // A code point beyond the BMP counts once, however it is stored.
                      Utf8Case{"CutAtLimit", L"ab\U0001F4DE\u00e7def", 4,
                               "ab\xf0\x9f\x93\x9e\xc3\xa7"},
                      Utf8Case{"Empty", L"", 256, ""}),
    caseName);

// What only one width of wchar_t can hold.
std::vector<Utf8Case> widthSpecificCases() {
    if (sizeof(wchar_t) == 4) {
        return {Utf8Case{"BeyondUnicode", std::wstring{unit(0x110000)}, 256, "\xef\xbf\xbd"},
                Utf8Case{"NegativeUnit", std::wstring{unit(0xFFFFFFFF)}, 256, "\xef\xbf\xbd"},
                Utf8Case{"SurrogateCodePoint", std::wstring{unit(0xDC00)}, 256, "\xef\xbf\xbd"}};
    }
    return {Utf8Case{"SurrogatePair", std::wstring{unit(0xD83D), unit(0xDCDE)}, 256,
                     "\xf0\x9f\x93\x9e"},
            Utf8Case{"HighSurrogateAtEnd", std::wstring{L'a', unit(0xD83D)}, 256, "a\xef\xbf\xbd"},
            Utf8Case{"LowSurrogateFirst", std::wstring{unit(0xDCDE), L'b'}, 256,
                     "\xef\xbf\xbd"
                     "b"},
            Utf8Case{"TwoHighSurrogates", std::wstring{unit(0xD83D), unit(0xD83D), unit(0xDCDE)},
                     256, "\xef\xbf\xbd\xf0\x9f\x93\x9e"},
            Utf8Case{"LastUnit", std::wstring{unit(0xFFFF)}, 256, "\xef\xbf\xbf"}};
}

INSTANTIATE_TEST_SUITE_P(WidthSpecific, ToUtf8Test, ::testing::ValuesIn(widthSpecificCases()),
                         caseName);

TEST(ToUtf8, NullIsEmpty) { EXPECT_EQ(toUtf8(nullptr), ""); }

}  // namespace
}  // namespace device
