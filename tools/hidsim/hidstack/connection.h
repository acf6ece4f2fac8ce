#pragma once
// One client of a device's pipe: a handle the program opened on the
// device's interface path. hidapi opens one to ask about the device (access
// 0, during an enumeration; the recorder does the same for the report
// layout) and one to read; the stub's "start" on the latter makes it a
// connection of the log (open conn=<n>), which then gets one report per
// message, paced as the scenario says.
//
// The pipe has no buffer: a write completes only once the client's read has
// taken the report, and only then is the report logged in conn-<n>.bin. The
// reports due are written at once, ahead of the reads, as many as the
// device's queue holds (its `queue`), as Windows' HID driver buffers input
// reports for a handle; the client's reads take them without waiting for
// the server. So the log holds what the program's reads received, and at
// most one report more than the program was handed: the one a read still
// pending at its hid_close took (hidapi keeps one overlapped read running
// between calls). conn-<n>.bin is written by the log's own thread (never by
// this one, which must keep the reads fed), and is whole once the
// connection's read-fail or close is logged.
//
// Its thread ends when the client closes its handle, or when the plug
// interval ends (the server's end closes and the client's read fails, as
// at an unplug), or after the reports the scenario lets a connection have.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "event_log.h"
#include "pipe_io.h"
#include "report_log.h"
#include "report_stream.h"
#include "scenario.h"

namespace hidsim::hidstack {

// A wait's timeout until `when`, rounded up; INFINITE for never.
DWORD MillisecondsUntil(Clock::time_point when);

// What a connection asks of the server. Called on the connection's thread.
class ConnectionHost {
  public:
    virtual ~ConnectionHost() = default;
    // An open of the device to read: the connection number, or 0 when the
    // scenario refuses it. Logged either way.
    virtual int admit(const DeviceConfig& device) = 0;
    // conn-<n>.bin, or null when reports are not logged.
    virtual std::unique_ptr<ReportLog> reportLog(int connection) = 0;
    virtual EventLog& log() = 0;
};

// Set when a plug interval ends: at the device's unplug, or as the server quits.
struct PlugEnd {
    OwnedHandle event = manualEvent();
    std::atomic<bool> unplugged{true};
};

class Connection {
  public:
    // Serves `pipe`, whose client has connected, on a thread of its own.
    Connection(ConnectionHost& host, const DeviceConfig& device, OwnedHandle pipe,
               const PlugEnd& end);
    // Waits for the thread: the client must go, or `end` must be set.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool finished() const { return m_finished.load(); }

  private:
    enum class Ending { ClientClosed, Unplugged, Injected, Quit };

    // A message written to the client and not yet read by it.
    struct Sent {
        Overlapped io;
        std::vector<std::uint8_t> bytes;
        bool reply = false;
    };

    void run();
    Ending serve();
    bool mayTake() const;
    bool postRead();
    bool requestArrived();
    void handleRequest(std::string_view request);
    bool send(const std::uint8_t* data, std::size_t length, bool reply);
    bool oldestRead();
    void delivered(const std::vector<std::uint8_t>& report);
    void finish(Ending why);

    ConnectionHost& m_host;
    const DeviceConfig& m_device;
    OwnedHandle m_pipe;
    const PlugEnd& m_end;
    Overlapped m_in;
    char m_request[256] = {};
    int m_conn = 0;  // 0 until the device is opened to read
    Clock::time_point m_openedAt;
    std::optional<ReportStream> m_stream;
    std::unique_ptr<ReportLog> m_bin;
    std::deque<std::unique_ptr<Sent>> m_sent;    // oldest first
    std::vector<std::unique_ptr<Sent>> m_spare;  // done with, for the next ones
    std::uint64_t m_delivered = 0;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;  // last: starts once the rest is there
};

}  // namespace hidsim::hidstack
