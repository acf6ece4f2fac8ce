#pragma once
// The devices of a scenario served as Windows HID devices, for the stub
// hid.dll and cfgmgr32.dll that stand in for Windows' own below the real
// hidapi (README.md, "On Windows"). While a device is plugged in, each of
// its top-level collections is a named pipe \\.\pipe\<prefix>\<path>
// (with &colNN on <path> when it has several), its interface path; a
// control pipe \\.\pipe\<prefix> answers the stubs' questions (protocol.h).
//
// Scenario times count from the stubs' first question, normally the
// program's first enumeration. The log is the simulator's (event_log.h),
// with the connections' events written as connection.h says.
//
// Threads: run() on the caller's, one for the control pipe, one per
// collection pipe listening and one per client of a device's pipe.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "connection.h"
#include "event_log.h"
#include "pipe_io.h"
#include "protocol.h"
#include "scenario.h"

namespace hidsim::hidstack {

class Plug;

class DeviceServer final : public ConnectionHost {
  public:
    // Makes the control pipe: once this returns the stubs may ask. Throws
    // std::runtime_error, e.g. when another server uses the prefix or the
    // log folder cannot be written.
    DeviceServer(Scenario scenario, std::string prefix, std::string logFolder);
    ~DeviceServer() override;
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Plugs and unplugs the devices as the scenario says, until a "quit";
    // then ends every connection and logs "exit".
    void run();

    int admit(const DeviceConfig& device) override;
    std::unique_ptr<ReportLog> reportLog(int connection) override;
    EventLog& log() override { return m_log; }

  private:
    void serveControl();
    void answerOne(OwnedHandle pipe, Overlapped& io);
    std::string answer(std::string_view request);
    std::string listAnswer(bool logged);
    std::optional<DeviceAnswer> findDevice(std::string_view request, bool byInstance) const;
    void ensureStarted();
    void applyPlugs(Clock::time_point now);
    Clock::time_point nextChange(Clock::time_point now) const;
    std::string interfacePath(const DeviceConfig& device, int collection) const;
    DeviceAnswer describe(std::size_t device, int collection) const;

    const Scenario m_scenario;
    const std::string m_prefix;
    const std::string m_logFolder;
    EventLog m_log;
    OwnedHandle m_quit = manualEvent();
    OwnedHandle m_started = manualEvent();
    OwnedHandle m_controlPipe;  // the first instance, made before run()

    std::mutex m_mutex;  // guards the fields below
    bool m_clockStarted = false;
    std::vector<std::unique_ptr<Plug>> m_plugs;  // per device, null while unplugged
    std::vector<int> m_openAttempts;             // per device
    int m_connections = 0;

    std::thread m_control;
};

}  // namespace hidsim::hidstack
