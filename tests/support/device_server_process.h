#pragma once
// The simulator's device server (tools/hidsim/hidstack) run for a test on
// Windows: its own process serving a scenario's devices to the stub
// hid.dll and cfgmgr32.dll. Lifetime: started by the constructor, ready once
// it returns, asked to quit (and ended if it does not) by the destructor.

#include <windows.h>

#include <filesystem>
#include <string>

namespace test_support {

class DeviceServerProcess {
  public:
    // Starts `server` for `scenario`, logging into `logFolder` (which must
    // exist), on pipes of a name of its own, and sets HIDSIM_PIPE in this
    // process's environment, so that the programs it starts next find them.
    // Returns once the server answers; throws std::runtime_error with what
    // it said on its standard error when it does not.
    DeviceServerProcess(const std::filesystem::path& server, const std::filesystem::path& scenario,
                        const std::filesystem::path& logFolder);
    ~DeviceServerProcess();
    DeviceServerProcess(const DeviceServerProcess&) = delete;
    DeviceServerProcess& operator=(const DeviceServerProcess&) = delete;

    // The prefix of its pipes' names (HIDSIM_PIPE).
    const std::string& pipePrefix() const { return m_prefix; }
    // Its answer to a question on its control pipe, as the stubs ask.
    std::string ask(const std::string& request) const;
    // What it wrote on its standard error so far.
    std::string standardError() const;

  private:
    void stop();

    std::string m_prefix;
    std::filesystem::path m_err;
    PROCESS_INFORMATION m_process{};
};

}  // namespace test_support
