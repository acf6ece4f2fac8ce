#include "ui/qt_platform.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ui {

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::optional<std::string> ChooseQtPlatform(
    const PlatformEnvironment& environment,
    const std::function<bool(const std::string& display)>& xServerReachable) {
    if (nonEmpty(environment.qpaPlatform) || environment.platformArgument) return std::nullopt;
    if (!nonEmpty(environment.waylandDisplay) || !nonEmpty(environment.display)) {
        return std::nullopt;
    }
    if (!xServerReachable(*environment.display)) return std::nullopt;
    return std::string("xcb");
}

PlatformEnvironment ReadPlatformEnvironment(int argc, char** argv) {
    PlatformEnvironment environment;
    environment.waylandDisplay = variable("WAYLAND_DISPLAY");
    environment.display = variable("DISPLAY");
    environment.qpaPlatform = variable("QT_QPA_PLATFORM");
    // Qt takes both spellings of its options.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            environment.platformArgument = true;
        }
    }
    return environment;
}

bool XServerReachable(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect never returns null; a failure is an error state to free.
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reachable;
}

void SelectQtPlatform(int argc, char** argv) {
    const auto platform = ChooseQtPlatform(ReadPlatformEnvironment(argc, argv), XServerReachable);
    if (platform) ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
}

}  // namespace ui
