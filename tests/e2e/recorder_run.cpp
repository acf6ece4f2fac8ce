#include "recorder_run.h"

#include "sim_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(rc));
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& dir, const std::filesystem::path& out,
            const std::filesystem::path& err) {
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> argvp, envp;
    for (const auto& a : argv) argvp.push_back(const_cast<char*>(a.c_str()));
    argvp.push_back(nullptr);
    for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    check(posix_spawnattr_init(&attr), "posix_spawnattr_init");
    // Its own process group, so that a kill reaches whatever it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    check(rc, ("cannot start " + argv[0]).c_str());
    return pid;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& dir,
                 const std::filesystem::path& out, const std::filesystem::path& err)
    : m_pid(spawn(argv, env, dir, out, err)) {}

Process::~Process() {
    if (running()) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

void Process::signal(int sig) const { ::kill(m_pid, sig); }

bool Process::running() {
    if (m_status) return false;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_status = status;
        return false;
    }
    return r == 0;
}

void Process::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    signal(SIGTERM);
    if (!waitExit(grace)) {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
    waitUntil([this] { return !running(); }, timeout);
    return m_status;
}

Xvfb::Xvfb(const std::filesystem::path& dir) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // The write end is inherited by Xvfb (no close-on-exec), the read end is not.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string server = E2E_XVFB;
    m_process.emplace(
        std::vector<std::string>{server, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                 "-screen", "0", "1024x768x24", "-noreset"},
        currentEnvironment(), dir, dir / "xvfb.out", dir / "xvfb.err");
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos)
        throw std::runtime_error("Xvfb did not report its display: " + readFile(dir / "xvfb.err"));
    m_display = ":" + number.substr(0, number.find('\n'));
}

Xvfb::~Xvfb() {
    if (m_process) m_process->stop(std::chrono::seconds(3));
}

void makeRunFolder(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    for (const char* sub : {"work", "log", "runtime"})
        std::filesystem::create_directories(dir / sub);
    // Qt wants a runtime folder only its owner may enter.
    std::filesystem::permissions(dir / "runtime", std::filesystem::perms::owner_all);
}

const char* const kStreamingScenario =
    "log-reports no\n"
    "device ravdok\n"
    "path \"sim/hidraw0\"\n"
    "identity supported\n"
    "report-id 1\nreport-length 65\n"
    "rate 1000\n"
    "plug 0 -\n"
    "signal synthetic 5\n";

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string s = *e;
        const auto eq = s.find('=');
        if (eq != std::string::npos) env[s.substr(0, eq)] = s.substr(eq + 1);
    }
    return env;
}

std::map<std::string, std::string> recorderEnvironment(const std::filesystem::path& dir,
                                                       const std::string& display) {
    auto env = currentEnvironment();
    env.erase("SESSION_MANAGER");
    env["DISPLAY"] = display;
    env["QT_QPA_PLATFORM"] = "xcb";
    env["XDG_RUNTIME_DIR"] = (dir / "runtime").string();
    env["LANG"] = "C.UTF-8";
    env["LD_PRELOAD"] = E2E_HIDSIM;
    env["HIDSIM_SCENARIO"] = (dir / "scenario").string();
    env["HIDSIM_LOG_DIR"] = (dir / "log").string();
    // Sanitizer builds: the preloaded simulator comes before the
    // sanitizer's runtime, which is harmless here; the desktop libraries
    // a real X server brings in have reports of their own (see the files).
    const auto addOption = [&](const char* variable, const std::string& option) {
        std::string& value = env[variable];
        value += (value.empty() ? "" : ":") + option;
    };
    addOption("ASAN_OPTIONS", "verify_asan_link_order=0");
    addOption("LSAN_OPTIONS", std::string("suppressions=") + E2E_LSAN_SUPPRESSIONS);
    addOption("TSAN_OPTIONS", std::string("suppressions=") + E2E_TSAN_SUPPRESSIONS);
    return env;
}

}  // namespace e2e
