#include "ui/termination_signals.h"

#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

#include "ui/lifecycle_trace.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};  // written by the handler, read by the event loop

void onSignal(int signo) {
    const int savedErrno = errno;
    // The number tells the trace which signal came; all of them fit a byte.
    const char byte = static_cast<char>(signo);
    // Non-blocking: when the pipe is full a wake-up is already pending.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

QString signalName(int signo) {
    switch (signo) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return QStringLiteral("signal %1").arg(signo);
    }
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::drain);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signo : kSignals) ::sigaction(signo, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (const int signo : kSignals) std::signal(signo, SIG_DFL);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TerminationSignals::drain() {
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            ui::TraceLifecycle(signalName(static_cast<unsigned char>(bytes[i])) + " received");
    }
    emit received();
}
