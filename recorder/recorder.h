#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/close_time_save.h"
#include "capture/report_intake.h"
#include "device/tnrhid.h"
#include "device/tthread1.h"

namespace recorder {

// What a window shows, as plain values.
struct Status {
    std::uint64_t channel0Length = 0;
    std::optional<std::uint32_t> lastReceived;  // none before the first report
    // The message of the last save that failed, until a save succeeds.
    std::optional<std::string> saveFailure;
    std::vector<std::string> deviceNames;  // the link's list as last refreshed
};

// The recorder's policy, apart from any window: it owns the four channel
// buffers and the device watcher, and decides what each close of the link
// means. A window owns the link, forwards the link's events here, draws
// Snapshot() and calls Release() when it closes.
//
// Saves: every close of an open link saves the four signal files into the
// folder given at construction. A failed save keeps the samples (the next
// save writes them together with what came after) and is reported through
// Snapshot().saveFailure and on the standard error until a save succeeds.
// Release() gives samples kept from an earlier failed save one last chance.
//
// Threads: AfterReceive runs on the link's reader thread; LinkClosed on
// whichever thread closed the link; DeviceListChanged on the watcher's.
// None of them waits for the window's thread, and Snapshot() never waits for
// the reader or the watcher. The callbacks may fire on any of those threads,
// with no lock held: each window hands them to its own thread. Start and
// Release are for the window's thread.
//
// Lifetime: the link outlives the recorder. The destructor releases the link
// if Release() was not called.
class Recorder {
  public:
    struct Callbacks {
        std::function<void()> saveOutcomeChanged;  // Snapshot().saveFailure changed
        std::function<void()> deviceListChanged;   // Snapshot().deviceNames changed
    };

    static constexpr std::chrono::milliseconds kWatcherPause{500};

    Recorder(device::TnrHid& link, std::filesystem::path directory, Callbacks callbacks,
             std::chrono::milliseconds watcherPause = kWatcherPause);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the four channel buffers, then starts the device watcher.
    void Start();

    // For the window's close: stops the watcher at once, closes the link
    // (saving what it recorded) on the calling thread, and gives samples
    // kept from an earlier failed save their last chance. Returns the
    // message of a save that still failed (the samples are then lost with
    // the process), nothing when all is saved. Later calls return the same.
    std::optional<std::string> Release();

    Status Snapshot() const;

    // The link's events, forwarded by the window's handlers.
    void AfterReceive(const std::uint8_t* buffer, std::uint32_t received) noexcept;
    void LinkClosed(device::TnrHid& link);
    void DeviceListChanged(const std::vector<std::string>& names);

  private:
    bool saveLocked();
    void traceSave(const capture::SaveResult& result) const;
    void notify(const std::function<void()>& callback);

    device::TnrHid& m_link;
    const std::filesystem::path m_directory;
    const Callbacks m_callbacks;
    const std::chrono::milliseconds m_watcherPause;
    std::unique_ptr<capture::ReportIntake> m_intake;
    std::unique_ptr<device::TThread1> m_watcher;

    std::mutex m_saveMutex;  // guards the saves and the release fields below
    bool m_releasing = false;
    std::thread::id m_releasingThread;
    bool m_releaseSaved = false;  // the release's own close ran a save
    bool m_released = false;
    std::optional<std::string> m_finalFailure;

    mutable std::mutex m_statusMutex;  // guards m_saveFailure and m_deviceNames
    std::optional<std::string> m_saveFailure;
    std::vector<std::string> m_deviceNames;
};

}  // namespace recorder
