#pragma once
// Running programs for the end-to-end tests: a private Xvfb, and the
// recorder under the simulator. Every wait is bounded; a process still
// running when its owner goes away is killed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Polls pred every 20 ms until it holds or the time is over; returns its last value.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

class Process {
  public:
    // Starts argv[0] with exactly env, in dir, stdout and stderr into files.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& dir, const std::filesystem::path& out,
            const std::filesystem::path& err);
    ~Process();  // SIGKILL and reap when still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int sig) const;
    // The wait status once the process ended within the time, else nothing.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();
    // SIGTERM, then SIGKILL when it is still there after grace.
    void stop(std::chrono::milliseconds grace);

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// An X server of our own: Xvfb picks a free display and tells us which.
class Xvfb {
  public:
    explicit Xvfb(const std::filesystem::path& dir);
    ~Xvfb();  // lets the server remove its lock file and socket
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return m_display; }

  private:
    std::optional<Process> m_process;
    std::string m_display;
};

std::map<std::string, std::string> currentEnvironment();

// A scenario for the simulator: the supported device, plugged in from the
// start, streaming 65-byte numbered reports at 1000 a second, none of them
// logged (only the events are).
extern const char* const kStreamingScenario;

// Makes dir afresh (whatever an earlier run left there goes) with the
// folders a run uses: work/ for the signal files, log/ for the simulator's
// log and a private runtime/.
void makeRunFolder(const std::filesystem::path& dir);

// The environment for the recorder under the simulator, on the given X
// display: this process's, with the scenario in dir/scenario, the
// simulator's log in dir/log and a private runtime folder dir/runtime (made
// by makeRunFolder; the scenario by the caller).
std::map<std::string, std::string> recorderEnvironment(const std::filesystem::path& dir,
                                                       const std::string& display);

}  // namespace e2e
