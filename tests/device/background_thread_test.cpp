// Signals sent to the process (logout, Ctrl+C, kill) are for the main
// thread, which closes the window the normal way. One that landed on the
// link's reader would interrupt its read, which hidapi reports as a failed
// read: the link would close as if the device had been unplugged.

#include "device/background_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <ctime>

#include "device/tnrhid.h"
#include "tests/device/test_support.h"

namespace device {
namespace {

TEST(BackgroundThread, StartsWithTheProcessSignalsBlocked) {
    sigset_t mask;
    sigemptyset(&mask);
    std::thread thread = StartBackgroundThread([&] { pthread_sigmask(SIG_BLOCK, nullptr, &mask); });
    thread.join();
    for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        EXPECT_EQ(sigismember(&mask, signo), 1) << "signal " << signo;
    }
    sigset_t mine;
    pthread_sigmask(SIG_BLOCK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGTERM), 0) << "the starting thread's mask is its own again";
}

// A handle whose read waits in poll(2) and, as hidapi does, takes an
// interrupted wait for a failure.
class PollingHandle final : public HidHandle {
  public:
    PollingHandle() { EXPECT_EQ(::pipe(m_pipe), 0); }
    ~PollingHandle() override {
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    int read(std::uint8_t*, std::size_t, int timeoutMs) override {
        pollfd fd{m_pipe[0], POLLIN, 0};
        return ::poll(&fd, 1, timeoutMs) < 0 ? -1 : 0;
    }
    std::vector<std::uint8_t> reportDescriptor() override { return {}; }

  private:
    int m_pipe[2] = {-1, -1};
};

class PollingBackend final : public HidBackend {
  public:
    std::vector<DeviceInfo> enumerate() override {
        return {DeviceInfo{"poll/0", test::kRavdok, "", 0, 0}};
    }
    std::unique_ptr<HidHandle> open(const std::string&, bool) override {
        return std::make_unique<PollingHandle>();
    }
};

// Blocks SIGHUP on the test's thread and catches it with a handler that does
// not restart calls, for the test's duration.
class HangUpCaught {
  public:
    HangUpCaught() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previousMask);
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGHUP, &action, &m_previousAction);
    }
    ~HangUpCaught() {
        sigaction(SIGHUP, &m_previousAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }
    void send() { ::kill(::getpid(), SIGHUP); }
    // Collects a SIGHUP still pending for the process; false when none is
    // (another thread took it).
    bool collect() {
        const timespec none{0, 0};
        return sigtimedwait(&m_set, nullptr, &none) == SIGHUP;
    }

  private:
    sigset_t m_set;
    sigset_t m_previousMask;
    struct sigaction m_previousAction {};
};

TEST(BackgroundThread, ASignalToTheProcessDoesNotCloseTheLink) {
    PollingBackend backend;
    TnrHid link(backend);
    std::atomic<int> closes{0};
    link.SetOnClose([&](TnrHid&) { ++closes; });
    link.RefreshDeviceList();
    link.SetActive(true);  // the reader starts with this thread's mask as it is now
    HangUpCaught hangUp;
    for (int i = 0; i < 3; ++i) {
        hangUp.send();
        // A thread that takes the signal has a moment to act on it; the
        // wait is for the fault, and runs out when all is well.
        EXPECT_FALSE(test::waitUntil([&] { return closes > 0; }, std::chrono::milliseconds(300)))
            << "the link closed on signal " << i;
        EXPECT_TRUE(hangUp.collect()) << "signal " << i << " was taken by another thread";
    }
    EXPECT_TRUE(link.Active());
    EXPECT_EQ(closes, 0);
    link.SetActive(false);
}

}  // namespace
}  // namespace device
