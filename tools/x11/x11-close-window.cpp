// x11-close-window: closes a top-level window as a window manager does.
//
//   x11-close-window [--wait-only] [--timeout <seconds>] <exact title>
//
// Waits (10 s by default) for a mapped window with that title on $DISPLAY.
// Without --wait-only, sends it WM_DELETE_WINDOW; with it, prints its id
// (0x...) and leaves it alone. Exit code 0 when done, 1 when no such window
// appeared in time (or it does not take WM_DELETE_WINDOW), 2 on bad usage or
// no display.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "x11_window.h"

int main(int argc, char** argv) {
    bool waitOnly = false;
    double timeoutSeconds = 10;
    std::string title;
    bool haveTitle = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wait-only") == 0) {
            waitOnly = true;
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            char* end = nullptr;
            timeoutSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || timeoutSeconds < 0) {
                std::fprintf(stderr, "x11-close-window: bad timeout '%s'\n", argv[i]);
                return 2;
            }
        } else if (!haveTitle && argv[i][0] != '-') {
            title = argv[i];
            haveTitle = true;
        } else {
            haveTitle = false;
            break;
        }
    }
    if (!haveTitle) {
        std::fprintf(stderr,
                     "usage: x11-close-window [--wait-only] [--timeout <seconds>] <exact title>\n");
        return 2;
    }
    try {
        x11tools::Display display;
        const auto window = display.waitForWindow(
            title, std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000)));
        if (!window) {
            std::fprintf(stderr, "x11-close-window: no window titled '%s' within %g s\n",
                         title.c_str(), timeoutSeconds);
            return 1;
        }
        if (waitOnly) {
            std::printf("0x%lx\n", *window);
            return 0;
        }
        if (!display.requestClose(*window)) {
            std::fprintf(stderr, "x11-close-window: window 0x%lx does not take WM_DELETE_WINDOW\n",
                         *window);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "x11-close-window: %s\n", e.what());
        return 2;
    }
}
