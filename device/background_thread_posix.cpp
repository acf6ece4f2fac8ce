#include "device/background_thread.h"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace device {
namespace {

// The process-directed signals a desktop program gets from outside.
// Synchronous ones (SIGSEGV, SIGFPE, ...) and SIGPIPE belong to the thread
// that caused them and stay unblocked.
sigset_t outsideSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signo :
         {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH}) {
        sigaddset(&set, signo);
    }
    return set;
}

// Blocks them on the calling thread for its scope; a thread started meanwhile
// inherits the blocked set.
class ScopedSignalBlock {
  public:
    ScopedSignalBlock() {
        const sigset_t set = outsideSignals();
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;

  private:
    sigset_t m_previous;
};

}  // namespace

std::thread StartBackgroundThread(std::function<void()> body) {
    ScopedSignalBlock block;
    return std::thread(std::move(body));
}

}  // namespace device
