#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "device/open_error.h"
#include "device/tnrhid.h"

namespace device {

// The device watcher: keeps the link open on a supported caller-ID device.
//
// Every pause it tests the link (a current device, the supported device's
// manufacturer, active, its product ID, its vendor ID, in this order; see
// supported_device.h); when that fails it refreshes the device list and
// walks it, closing, selecting and opening every entry whose name is a
// supported model's and whose IDs match (the last one stays open). A device
// that cannot be opened is skipped for this pass: a box this process may
// not open must not keep a working one listed after it from being recorded.
//
// Threads: Execute runs on the watcher's own thread after Start. A pass and
// ReleaseLink never overlap, and after ReleaseLink no pass touches the link.
// A pass may run OnClose (the save) on the watcher thread; it never waits
// for the window's thread. Diagnostics go to the sink from the watcher
// thread (or whoever calls Pass), one line per device path and reason.
//
// Lifetime: the link outlives the watcher. The destructor stops and joins
// the thread without waiting for a pause to run out; it leaves the link as
// it is. Neither it nor ReleaseLink may run on the watcher thread itself
// (e.g. from OnClose during a pass).
class TThread1 {
  public:
    using Diagnostics = std::function<void(const std::string&)>;

    // An empty diagnostics sink writes each line to std::cerr.
    explicit TThread1(TnrHid& link,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(500),
                      Diagnostics diagnostics = {});
    ~TThread1();
    TThread1(const TThread1&) = delete;
    TThread1& operator=(const TThread1&) = delete;

    // Runs Execute on the watcher's own thread. Only the first call counts.
    void Start();
    // Until stopped: pause, then Pass. Exceptions from a pass are dropped.
    void Execute();
    // One health test and, when it fails, one rescan. Waits for a pass
    // running on another thread; does nothing once the link is released.
    void Pass();
    // For the window's close: ends the loop, waits for a running pass (never
    // for a pause), closes the link on the calling thread (so OnClose runs
    // there) and joins the watcher thread.
    void ReleaseLink();

  private:
    bool healthy() const;
    void rescan();
    void reportOpenFailure(const std::string& name, const OpenError& error);
    void stop();
    void join();

    TnrHid& m_link;
    const std::chrono::milliseconds m_pause;
    Diagnostics m_diagnostics;

    std::mutex m_mutex;  // guards m_stopped, m_released, m_passRunning, m_thread
    std::condition_variable m_changed;
    bool m_stopped = false;
    bool m_released = false;
    bool m_passRunning = false;

    // Failures already reported, by device path and reason. Only a running
    // pass touches it, and passes never overlap.
    std::set<std::pair<std::string, OpenError::Reason>> m_reported;
    std::thread m_thread;
};

}  // namespace device
