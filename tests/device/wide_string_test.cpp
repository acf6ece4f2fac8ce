#include "device/wide_string.h"

#include <gtest/gtest.h>

#include <string>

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

// wchar_t holds UTF-32 on the platforms this test builds on.
static_assert(sizeof(wchar_t) == 4);

INSTANTIATE_TEST_SUITE_P(
    Strings, ToUtf8Test,
    ::testing::Values(Utf8Case{"Ascii", L"Ornivex", 256, "Ornivex"},
                      Utf8Case{"TwoByte", L"\u00e7\u011f", 256, "\xc3\xa7\xc4\x9f"},
                      Utf8Case{"ThreeByte", L"\u20ac", 256, "\xe2\x82\xac"},
                      Utf8Case{"FourByte", L"\U0001F4DE", 256, "\xf0\x9f\x93\x9e"},
                      Utf8Case{"LoneSurrogate", std::wstring{L'a', wchar_t(0xD800), L'b'}, 256,
                               "a\xef\xbf\xbd"
                               "b"},
                      Utf8Case{"BeyondUnicode", std::wstring{wchar_t(0x110000)}, 256,
                               "\xef\xbf\xbd"},
                      Utf8Case{"NegativeUnit", std::wstring{wchar_t(-1)}, 256, "\xef\xbf\xbd"},
                      Utf8Case{"CutAtLimit", L"abc\u00e7def", 4, "abc\xc3\xa7"},
                      Utf8Case{"Empty", L"", 256, ""}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

TEST(ToUtf8, NullIsEmpty) { EXPECT_EQ(toUtf8(nullptr), ""); }

}  // namespace
}  // namespace device
