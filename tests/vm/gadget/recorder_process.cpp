#include "tests/vm/gadget/recorder_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vmtest {

RecorderProcess::RecorderProcess(const std::filesystem::path& program,
                                 const std::filesystem::path& folder, uid_t uid, gid_t gid,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& out,
                                 const std::filesystem::path& err) {
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls are allowed.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFd < 0 || errFd < 0) {
        const int error = errno;
        if (outFd >= 0) ::close(outFd);
        if (errFd >= 0) ::close(errFd);
        throw std::runtime_error("cannot make the recorder's output files: " +
                                 std::string(std::strerror(error)));
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);
        // Close-on-exec: only its copy at 0 reaches the recorder.
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0 ||
            ::chdir(folder.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(outFd);
    ::close(errFd);
    if (m_pid < 0) {
        throw std::runtime_error("cannot start the recorder: " +
                                 std::string(std::strerror(forkError)));
    }
    m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (m_pidfd < 0) {
        const int error = errno;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        throw std::runtime_error("pidfd_open: " + std::string(std::strerror(error)));
    }
}

RecorderProcess::~RecorderProcess() {
    if (!m_status) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_pidfd >= 0) ::close(m_pidfd);
}

void RecorderProcess::signal(int signo) const {
    if (!m_status) ::kill(m_pid, signo);
}

std::optional<int> RecorderProcess::exitStatus() {
    if (m_status) return m_status;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) m_status = status;
    return m_status;
}

std::string describeWaitStatus(int status) {
    if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with wait status " + std::to_string(status);
}

}  // namespace vmtest
