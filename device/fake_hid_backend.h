#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/hid_backend.h"
#include "device/open_error.h"

namespace device {

// An in-memory HID backend for tests: scripted devices that can be plugged
// in and out, send reports, fail reads and fail to open.
//
// Reports are handed over as hidapi does: for a device whose descriptor
// declares no report IDs, without an ID byte. Each open handle gets its own
// copy of every report sent while it is open. After unplug (or
// failNextRead) a handle first delivers what it has queued, then its read
// fails. interrupt() makes reads return 0 at once from then on.
//
// Thread: every member may be called from any thread. The enumerate hook
// runs inside enumerate() with no lock of the backend held.
class FakeHidBackend final : public HidBackend {
  public:
    struct Device {
        std::string path;
        std::string product;
        std::string manufacturer;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::vector<std::uint8_t> descriptor;  // empty: the descriptor cannot be had
        int collections = 1;                   // how often enumeration lists it
        std::uint16_t usagePage = 0xFF00;
    };

    FakeHidBackend() = default;
    ~FakeHidBackend() override;

    // Appends the device to the enumeration order.
    void plug(Device device);
    // Removes the device; reads on its open handles fail once drained.
    void unplug(const std::string& path);
    // Queues a report on every open handle of the device.
    void sendReport(const std::string& path, std::vector<std::uint8_t> bytes);
    // The next read on every open handle of the device fails, once drained.
    void failReads(const std::string& path);
    // Makes open() of the path throw with this reason; nothing clears it.
    // With a message, the failure's text is that (as an operating system
    // words it, full stop and line end included); else a plain one.
    void failOpen(const std::string& path, std::optional<OpenError::Reason> reason,
                  std::string message = {});
    void setEnumerateHook(std::function<void()> hook);

    // Successful opens and closes (handles destroyed) so far.
    int opens() const;
    int closes() const;
    int opens(const std::string& path) const;
    int openHandles() const;
    // Paths of the open handles, oldest first.
    std::vector<std::string> openPaths() const;
    int enumerations() const;
    std::optional<bool> lastOpenShared() const;
    // Waits until every queued report has been read; false on timeout.
    bool waitUntilDrained(std::chrono::milliseconds timeout) const;

    std::vector<DeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, bool shared) override;

  private:
    class Handle;
    struct HandleState {
        std::string path;
        std::vector<std::vector<std::uint8_t>> queue;  // oldest first
        bool failing = false;
        bool interrupted = false;
    };

    mutable std::mutex m_mutex;  // guards every member below and each HandleState
    mutable std::condition_variable m_changed;
    std::vector<Device> m_devices;
    std::map<std::string, std::pair<OpenError::Reason, std::string>> m_openFailures;
    std::vector<HandleState*> m_handles;
    std::map<std::string, int> m_opensByPath;
    std::function<void()> m_enumerateHook;
    int m_opens = 0;
    int m_closes = 0;
    int m_enumerations = 0;
    std::optional<bool> m_lastOpenShared;
};

}  // namespace device
