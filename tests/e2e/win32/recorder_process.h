#pragma once
// The shipped recorder run as a Windows user runs it: its own process, in a
// folder of its own, found and asked to close through its window as another
// program would (FindWindowW, PostMessageW). Every wait is bounded; a
// process still running when its owner goes away is ended.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

class RecorderProcess {
  public:
    // Starts `program` in `folder`, its standard output and error into
    // out.txt and err.txt beside the folder. Throws std::runtime_error.
    RecorderProcess(const std::filesystem::path& program, const std::filesystem::path& folder);
    ~RecorderProcess();
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    // The recorder's main window once it shows, else null.
    HWND waitForWindow(std::chrono::milliseconds timeout);
    // The recorder's message box (a dialog of its process) once it shows, else null.
    HWND waitForMessageBox(std::chrono::milliseconds timeout);
    // The text of a visible static control of `window` that starts with
    // `prefix`, if there is one.
    static std::optional<std::wstring> visibleTextStartingWith(HWND window,
                                                               const std::wstring& prefix);
    // The exit code once the process ended within the time.
    std::optional<DWORD> waitExit(std::chrono::milliseconds timeout);
    std::string standardError() const;

  private:
    // A visible top-level window of the process, of that window class.
    HWND waitForTopLevel(const wchar_t* className, std::chrono::milliseconds timeout);

    PROCESS_INFORMATION m_process{};
    std::filesystem::path m_err;
};

// Polls pred every 20 ms until it holds or the time is over; returns its last value.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        Sleep(20);
    }
    return true;
}

}  // namespace e2e
