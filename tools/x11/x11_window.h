#pragma once
// Finding a top-level window by title and closing it the way a window
// manager does, for tests and scripts that drive a program under Xvfb.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x11tools {

// A connection to an X display; the display name as in $DISPLAY, or the
// environment's when empty. Throws std::runtime_error when it cannot connect.
class Display {
  public:
    explicit Display(const std::string& name = {});
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // The first mapped window below the root (at any depth, as a window
    // manager may reparent) whose _NET_WM_NAME (UTF-8) or else WM_NAME equals
    // title exactly; polls until it shows up or the time is over.
    std::optional<unsigned long> waitForWindow(const std::string& title,
                                               std::chrono::milliseconds timeout);

    // Sends WM_PROTOCOLS/WM_DELETE_WINDOW, as a window manager's close
    // button does. False when the window does not take part in that protocol.
    bool requestClose(unsigned long window);

    // The names in the window's _NET_WM_STATE (e.g. "_NET_WM_STATE_ABOVE"),
    // as the program set it; empty when it has none.
    std::vector<std::string> netWmState(unsigned long window);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace x11tools
