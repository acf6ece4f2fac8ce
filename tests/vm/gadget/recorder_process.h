#pragma once
// The recorder under test, started in its folder, as root or as another
// user, its standard output and error into files.
//
// Thread: the thread that made it. Lifetime: a recorder still running when
// the object goes is killed (SIGKILL) and reaped.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vmtest {

class RecorderProcess {
  public:
    // env: "NAME=value" entries, the whole environment. Throws
    // std::runtime_error when the process cannot be started.
    RecorderProcess(const std::filesystem::path& program, const std::filesystem::path& folder,
                    uid_t uid, gid_t gid, const std::vector<std::string>& env,
                    const std::filesystem::path& out, const std::filesystem::path& err);
    ~RecorderProcess();
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    // Readable once the process has ended.
    int exitDescriptor() const { return m_pidfd; }
    void signal(int signo) const;
    // The wait status once the process has ended (reaping it), else nothing.
    std::optional<int> exitStatus();

  private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    std::optional<int> m_status;
};

// "exited N" or "killed by signal N", for a wait status.
std::string describeWaitStatus(int status);

}  // namespace vmtest
