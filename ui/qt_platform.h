#pragma once
// Which Qt platform plugin the recorder starts on.
//
// On a Wayland session Qt picks its native Wayland backend, where a window
// cannot ask to stay above the others: the compositor decides, and GNOME
// ignores the request. Through XWayland the X11 backend's _NET_WM_STATE_ABOVE
// is honoured, so the recorder prefers it whenever that is possible and the
// user has not chosen otherwise.

#include <functional>
#include <optional>
#include <string>

namespace ui {

// What the choice depends on; a variable that is not set is nullopt.
struct PlatformEnvironment {
    std::optional<std::string> waylandDisplay;  // WAYLAND_DISPLAY
    std::optional<std::string> display;         // DISPLAY
    std::optional<std::string> qpaPlatform;     // QT_QPA_PLATFORM
    bool platformArgument = false;              // "-platform" on the command line
};

// "xcb" when the user has chosen no platform (QT_QPA_PLATFORM unset or empty,
// as Qt itself reads it, and no -platform argument), WAYLAND_DISPLAY is set
// and xServerReachable(DISPLAY) holds; otherwise nothing, and Qt chooses as
// usual. xServerReachable is asked only in that case, at most once.
std::optional<std::string> ChooseQtPlatform(
    const PlatformEnvironment& environment,
    const std::function<bool(const std::string& display)>& xServerReachable);

// The process's own environment and arguments.
PlatformEnvironment ReadPlatformEnvironment(int argc, char** argv);

// Whether an X server accepts a connection on display (a $DISPLAY value),
// authorization included. Connects and disconnects at once.
bool XServerReachable(const std::string& display);

// Applies ChooseQtPlatform to this process by setting QT_QPA_PLATFORM. Call
// it first thing in main, before any thread or the QApplication exists.
void SelectQtPlatform(int argc, char** argv);

}  // namespace ui
