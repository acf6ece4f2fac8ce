#pragma once
// Waiting on an outside program by its progress, not by one long timeout.
// A program that stops moving (an emulator whose guest froze, a browser
// that hangs) is ended within `quiet` of its last sign of life and the
// wait says what it waited for and the last lines it saw, instead of
// sitting out a test's whole time limit. Single-threaded: it polls.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "recorder_run.h"

namespace e2e {

struct Watch {
    std::string what;  // the program in the failure's words: "the virtual machine"
    // Files whose growth is progress (a console log, a standard error).
    std::vector<std::filesystem::path> progress;
    // Lines that end the wait at once when any of these files carries them
    // (QEMU's "KVM internal error", after which it waits forever).
    std::vector<std::filesystem::path> scanned;
    std::vector<std::string> fatal;
    std::chrono::milliseconds quiet{60'000};   // longest time without progress
    std::chrono::milliseconds limit{600'000};  // longest time in all
    std::size_t lastLines = 30;                // of each progress file, in a failure
};

struct WatchOutcome {
    std::optional<int> status;  // the wait status, when the program ended by itself
    std::string failure;        // why it was ended, with its last lines; empty when it ended
    bool ended() const { return status.has_value(); }
};

// Waits until the process ends, or ends it (SIGTERM, then SIGKILL) when it
// shows no progress for watch.quiet, carries a fatal line, or runs past
// watch.limit.
WatchOutcome WatchUntilExit(Process& process, const Watch& watch);

// The last `lines` lines of a file ("" when there is none).
std::string LastLines(const std::filesystem::path& file, std::size_t lines);

}  // namespace e2e
