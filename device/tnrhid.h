#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_backend.h"
#include "device/open_error.h"

namespace device {

// The device link: a list of HID devices, one current device chosen by
// DeviceIndex, and at most one open connection to it with its own reader
// thread.
//
// Events:
// - OnAfterReceive fires once per input report, on the reader thread, never
//   concurrently with itself. Buffer holds the whole report, report ID byte
//   first (0 for a device without report IDs); Received is the device's
//   input report length, ID byte included, the same for every report of one
//   connection. The buffer is zero-filled before each read, so a short read
//   arrives at full length with a zero tail. Valid only during the call.
// - OnClose fires exactly once after each close of an open link, on the
//   thread that closed it, after the reader has delivered its last report.
//   A failed read makes the reader close the link itself; OnClose then runs
//   on the reader thread. Inside OnClose the link is already inactive and
//   SetActive(false) is a harmless no-op.
// - OnDeviceListChanged fires on the refreshing thread after each refresh.
// Handlers are set before the first open and not changed afterwards. An
// exception escaping a handler is caught and dropped.
//
// Threads: every member may be called from any thread. SetActive(false)
// returns only when the close is complete, including a close the reader
// thread is performing by itself at that moment (its OnClose included), so
// a new connection never delivers reports while a close handler still runs.
// No link lock is held while a handler runs; the reader takes no lock while
// it reads and delivers.
//
// Lifetime: the backend outlives the link. The destructor closes an open
// link (firing OnClose on the destroying thread) and joins every reader.
class TnrHid {
  public:
    using AfterReceiveHandler =
        std::function<void(TnrHid& Com, const std::uint8_t* Buffer, std::uint32_t Received)>;
    using CloseHandler = std::function<void(TnrHid& Com)>;
    using DeviceListHandler = std::function<void(const std::vector<std::string>& names)>;

    // Reports longer than this (ID byte included) are refused at open.
    static constexpr std::size_t kMaxReportLength = 4097;
    // Length and numbering assumed when a device's report descriptor cannot be
    // read, is malformed or declares no input report: a full-speed interrupt
    // packet of 64 bytes without report IDs, handed on behind a 0 ID byte.
    // (A numbered device would then show its ID in byte 1; on Linux the
    // descriptor is always in sysfs, so this is a last resort.)
    static constexpr std::size_t kFallbackReportLength = 65;
    // Upper bound for one read, so that a stop is seen quickly.
    static constexpr int kReadTimeoutMs = 50;

    // How the link reads a device with this report descriptor: reports of
    // `length` bytes (ID byte included), numbered or behind a 0 it puts first.
    struct ReadLayout {
        std::size_t length = kFallbackReportLength;
        bool numbered = false;
        bool assumed = true;  // the fallback: the descriptor declares no input report
    };
    static ReadLayout LayoutFor(std::span<const std::uint8_t> descriptor);

    explicit TnrHid(HidBackend& backend);
    ~TnrHid();
    TnrHid(const TnrHid&) = delete;
    TnrHid& operator=(const TnrHid&) = delete;

    // Whether a connection is open. False as soon as a close has begun.
    bool Active() const;
    // true opens the current device (no-op when already open) and throws
    // OpenError when there is none or it cannot be opened; false closes an
    // open link (no-op on a closed one). Opening from inside OnClose, or
    // from a reader thread whose handler has just closed the link, is
    // refused with OpenError.
    void SetActive(bool active);

    // Asks for an open that lets other programs hold the device too
    // (default true). Takes effect at the next open.
    bool SharedMode() const;
    void SetSharedMode(bool shared);

    // The current device is the list entry at DeviceIndex, none when the
    // index lies outside the list. Changing it does not touch an open
    // connection. Default 0.
    int DeviceIndex() const;
    void SetDeviceIndex(int index);

    // Enumerates the HID devices now present: one entry per device path, in
    // enumeration order, named by the product string or "HID vvvv:pppp"
    // when that is empty. DeviceIndex is kept as it is.
    void RefreshDeviceList();
    int DeviceCount() const;
    // Empty for an index outside the list.
    std::string DeviceName(int index) const;
    std::vector<std::string> DeviceNames() const;

    // The current device's strings and IDs; empty or 0 when there is none.
    std::string Manufacturer() const;
    std::uint16_t VendorID() const;
    std::uint16_t ProductID() const;
    bool HasCurrentDevice() const;

    void SetOnAfterReceive(AfterReceiveHandler handler);
    void SetOnClose(CloseHandler handler);
    void SetOnDeviceListChanged(DeviceListHandler handler);

  private:
    struct Connection;
    class Transition;

    struct Entry {
        std::string path;
        std::string name;
        std::string manufacturer;
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
    };

    void open();
    void close();
    void readLoop(Connection& connection);
    void closeAfterFailedRead(Connection& connection);
    void finishClose(std::unique_ptr<Connection> connection);
    const Entry* currentEntry() const;  // with m_listMutex held

    HidBackend& m_backend;
    AfterReceiveHandler m_onAfterReceive;
    CloseHandler m_onClose;
    DeviceListHandler m_onDeviceListChanged;

    mutable std::mutex m_listMutex;  // guards m_devices, m_deviceIndex, m_sharedMode
    std::vector<Entry> m_devices;
    int m_deviceIndex = 0;
    bool m_sharedMode = true;

    mutable std::mutex m_stateMutex;  // guards m_connection, m_retired, m_transitionOwner
    std::condition_variable m_transitionDone;
    std::unique_ptr<Connection> m_connection;
    // A connection whose reader closed the link itself (or that was closed
    // from its own reader) and still has to be joined by another thread.
    std::unique_ptr<Connection> m_retired;
    // The thread opening or closing the link now; no id when none is.
    std::thread::id m_transitionOwner;
};

}  // namespace device
