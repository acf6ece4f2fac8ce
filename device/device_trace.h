#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/hid_backend.h"

namespace device {

// The device trace: what the recorder sees of the devices, in a few lines,
// for whoever holds a real box (docs/real-device-check.md): each device
// listed, which one was opened and why the others were not, the opened
// one's report descriptor and the reports it declares, the first reports'
// IDs and lengths, once a second the rate, each close and the save that
// followed. Its lines begin with "callerid.device: <seconds> s: ".
//
// It is made only when asked for (DeviceTraceFromEnvironment); the traced
// backend (traced_backend.h) feeds it, so that without it nothing runs on
// the report path at all. With it, a reader only stores counts in the
// connection's ReportCount; the lines about reports are written by the
// trace's own thread, once a second, and by the close.
//
// Threads: every member may be called from any thread; lines are written
// under one lock, whole. The output is called with that lock held and must
// not call back. Size: at most byteLimit bytes in all, then one line that
// says the trace stops. Lifetime: outlives the backend that feeds it; the
// destructor stops its thread without waiting for a pause to run out.
class DeviceTrace {
  public:
    using Output = std::function<void(std::string_view line)>;  // a whole line, '\n' included

    static constexpr std::size_t kByteLimit = 1 << 20;
    static constexpr std::size_t kFirstReports = 20;
    // A rate line every second for the first two minutes of a connection,
    // then every minute.
    static constexpr int kEverySecondFor = 120;
    static constexpr int kThenEvery = 60;

    // What a reader stores of each report it hands on. One writer (the
    // connection's reader); the trace's thread reads.
    class ReportCount {
      public:
        // On the reader thread: a report of `length` bytes as the system
        // handed it over, `id` its first byte (meaningful when numbered).
        void count(std::uint8_t id, std::size_t length) noexcept {
            const std::uint64_t n = m_reports.load(std::memory_order_relaxed);
            if (n < kFirstReports) {
                m_first[n].store(static_cast<std::uint32_t>(id) << 16 |
                                     static_cast<std::uint32_t>(length & 0xFFFF),
                                 std::memory_order_relaxed);
            }
            m_bytes.store(m_bytes.load(std::memory_order_relaxed) + length,
                          std::memory_order_relaxed);
            m_reports.store(n + 1, std::memory_order_release);
        }

      private:
        friend class DeviceTrace;
        std::atomic<std::uint64_t> m_reports{0};
        std::atomic<std::uint64_t> m_bytes{0};
        std::array<std::atomic<std::uint32_t>, kFirstReports> m_first{};
    };

    explicit DeviceTrace(Output output, std::string where, std::size_t byteLimit = kByteLimit,
                         std::chrono::milliseconds tick = std::chrono::seconds(1));
    ~DeviceTrace();
    DeviceTrace(const DeviceTrace&) = delete;
    DeviceTrace& operator=(const DeviceTrace&) = delete;

    // An enumeration's list; written only when it differs from the last one
    // written, with a verdict for each device.
    void Listed(const std::vector<DeviceInfo>& devices);
    void OpenFailed(const std::string& path, const std::string& message);
    // A device opened for reading: a connection begins. The reader counts
    // into the returned object until ConnectionClosed.
    ReportCount& Opened(const std::string& path);
    // The opened device's report descriptor, as its handle gave it.
    void Descriptor(ReportCount& connection, const std::vector<std::uint8_t>& bytes,
                    const std::string& origin);
    // After the handle is closed: the reports not yet told, and the count.
    void ConnectionClosed(ReportCount& connection);
    // The save that followed a close (or the window's last one).
    void Saved(const std::string& outcome);

  private:
    struct Connection {
        std::string path;
        bool numbered = true;
        std::unique_ptr<ReportCount> count;
        std::chrono::steady_clock::time_point opened;
        std::chrono::steady_clock::time_point lastTick;
        std::uint64_t reportsTold = 0;  // of the first ones
        std::uint64_t reportsAtTick = 0;
        std::uint64_t bytesAtTick = 0;
        int ticks = 0;
    };

    void write(const std::string& text);  // with m_mutex held
    void tellFirstReports(Connection& connection);
    void tellRate(Connection& connection, std::chrono::steady_clock::time_point now);
    Connection* find(const ReportCount& count);
    void run();

    const Output m_output;
    const std::size_t m_byteLimit;
    const std::chrono::milliseconds m_tick;
    const std::chrono::steady_clock::time_point m_start;

    std::mutex m_mutex;  // guards the output and every member below
    std::condition_variable m_wake;
    std::size_t m_written = 0;
    bool m_full = false;
    bool m_stopping = false;
    std::vector<DeviceInfo> m_lastListed;
    bool m_listedOnce = false;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // What was last told per path: the watcher tries a device every pass,
    // and the same refusal or descriptor is told once.
    std::map<std::string, std::string> m_openFailures;
    std::map<std::string, std::vector<std::uint8_t>> m_descriptors;
    std::map<std::string, int> m_opens;
    std::thread m_thread;  // started with the first connection, after hidapi's start
};

// The process's trace, for the few places that tell it something outside
// the backend (the recorder's saves); nullptr when tracing is off. Set by
// main for the trace's lifetime.
DeviceTrace* ActiveDeviceTrace();
void SetActiveDeviceTrace(DeviceTrace* trace);

// Makes a trace (or none) the process's for the scope's lifetime.
class ActiveDeviceTraceScope {
  public:
    explicit ActiveDeviceTraceScope(DeviceTrace* trace) { SetActiveDeviceTrace(trace); }
    ~ActiveDeviceTraceScope() { SetActiveDeviceTrace(nullptr); }
    ActiveDeviceTraceScope(const ActiveDeviceTraceScope&) = delete;
    ActiveDeviceTraceScope& operator=(const ActiveDeviceTraceScope&) = delete;
};

// The trace when CALLERID_DEVICE_TRACE is set to anything but "" or "0":
// on Linux to the standard error; on Windows, where a program started by a
// double-click has no console, into callerid-device-trace.txt in `folder`
// (the signal files' folder). nullptr when off, or when the file cannot be
// made (said on the standard error). One file per platform.
std::unique_ptr<DeviceTrace> DeviceTraceFromEnvironment(const std::filesystem::path& folder);

}  // namespace device
