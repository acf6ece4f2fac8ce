#include "ui/qt_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <optional>
#include <string>
#include <vector>

namespace ui {
namespace {

struct PlatformCase {
    const char* name;
    PlatformEnvironment environment;
    bool xReachable;                      // what the probe answers
    std::optional<std::string> expected;  // the platform forced, if any
    std::optional<std::string> probed;    // the display the probe must be asked, if any
};

class ChooseQtPlatformTest : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(ChooseQtPlatformTest, DecidesAndProbesOnlyWhenItMatters) {
    const PlatformCase& c = GetParam();
    std::vector<std::string> asked;
    const auto chosen = ChooseQtPlatform(c.environment, [&](const std::string& display) {
        asked.push_back(display);
        return c.xReachable;
    });
    EXPECT_EQ(chosen, c.expected);
    if (c.probed) {
        EXPECT_EQ(asked, std::vector<std::string>{*c.probed});
    } else {
        EXPECT_TRUE(asked.empty()) << "probed " << asked.front();
    }
}

const std::optional<std::string> kUnset;
const std::optional<std::string> kXcb = std::string("xcb");

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseQtPlatformTest,
    ::testing::Values(
        // GNOME on Wayland with XWayland: the X11 backend keeps the window above.
        PlatformCase{"WaylandWithXWayland", {"wayland-0", ":0", kUnset, false}, true, kXcb, ":0"},
        // XWayland switched off: Qt's own choice, not an X server that is not there.
        PlatformCase{
            "WaylandWithDeadDisplay", {"wayland-0", ":0", kUnset, false}, false, kUnset, ":0"},
        PlatformCase{
            "WaylandWithoutDisplay", {"wayland-0", kUnset, kUnset, false}, true, kUnset, kUnset},
        PlatformCase{
            "WaylandWithEmptyDisplay", {"wayland-0", "", kUnset, false}, true, kUnset, kUnset},
        // A plain X11 session needs nothing: Qt is on xcb already.
        PlatformCase{"X11Session", {kUnset, ":0", kUnset, false}, true, kUnset, kUnset},
        PlatformCase{"EmptyWaylandDisplay", {"", ":0", kUnset, false}, true, kUnset, kUnset},
        // The user's own choice always wins, whichever it is.
        PlatformCase{
            "UserChoseWayland", {"wayland-0", ":0", "wayland", false}, true, kUnset, kUnset},
        PlatformCase{
            "UserChoseOffscreen", {"wayland-0", ":0", "offscreen", false}, true, kUnset, kUnset},
        PlatformCase{
            "UserPassedPlatformArgument", {"wayland-0", ":0", kUnset, true}, true, kUnset, kUnset},
        // Qt reads an empty QT_QPA_PLATFORM as unset, and so do we.
        PlatformCase{"EmptyQtPlatformIsUnset", {"wayland-0", ":1", "", false}, true, kXcb, ":1"}),
    [](const ::testing::TestParamInfo<PlatformCase>& info) { return info.param.name; });

struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program's name
    bool platformArgument;
};

class PlatformArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(PlatformArgumentTest, RecognizesQtsPlatformOption) {
    std::vector<std::string> storage{"callerid-recorder"};
    storage.insert(storage.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto environment = ReadPlatformEnvironment(static_cast<int>(storage.size()), argv.data());
    EXPECT_EQ(environment.platformArgument, GetParam().platformArgument);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlatformArgumentTest,
    ::testing::Values(ArgumentCase{"None", {}, false},
                      ArgumentCase{"SingleDash", {"-platform", "wayland"}, true},
                      ArgumentCase{"DoubleDash", {"--platform", "xcb"}, true},
                      // Another option of Qt's that merely starts the same way.
                      ArgumentCase{"PlatformTheme", {"-platformtheme", "gtk3"}, false},
                      // The program's name is never an option.
                      ArgumentCase{"OnlyAValue", {"platform"}, false}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

TEST(XServerReachableTest, NoServerIsUnreachable) {
    // Display numbers this high are never served here; the refusal is at once.
    EXPECT_FALSE(XServerReachable(":65000"));
    EXPECT_FALSE(XServerReachable("not a display"));
}

}  // namespace
}  // namespace ui
