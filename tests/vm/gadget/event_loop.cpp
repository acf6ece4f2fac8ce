#include "tests/vm/gadget/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vmtest {

EventLoop::EventLoop()
    : m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_inotify < 0 || m_wake < 0)
        throw std::runtime_error(std::string("inotify or eventfd: ") + std::strerror(errno));
}

EventLoop::~EventLoop() {
    ::close(m_inotify);
    ::close(m_wake);
}

int EventLoop::watch(const std::filesystem::path& path, std::uint32_t mask, Handler handler) {
    const int wd = ::inotify_add_watch(m_inotify, path.c_str(), mask);
    if (wd < 0)
        throw std::runtime_error("cannot watch " + path.string() + ": " + std::strerror(errno));
    m_watches[wd] = std::move(handler);
    return wd;
}

void EventLoop::unwatch(int watch) {
    if (m_watches.erase(watch) != 0) ::inotify_rm_watch(m_inotify, watch);
}

void EventLoop::watchDescriptor(int fd, std::function<void()> handler) {
    m_descriptors[fd] = std::move(handler);
}

void EventLoop::forgetDescriptor(int fd) { m_descriptors.erase(fd); }

std::function<void()> EventLoop::waker() {
    const int fd = m_wake;
    return [fd] {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing is lost.
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    };
}

void EventLoop::readInotify() {
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        if (got <= 0) return;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const auto it = m_watches.find(event->wd);
            if (it == m_watches.end() || (event->mask & IN_IGNORED)) continue;
            // A copy: the handler may unwatch itself.
            const Handler handler = it->second;
            handler(event->mask, event->len ? std::string(event->name) : std::string());
        }
    }
}

bool EventLoop::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return done();
        std::vector<pollfd> fds = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (const auto& [fd, handler] : m_descriptors) fds.push_back({fd, POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
        if (ready < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready <= 0) continue;
        if (fds[1].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        if (fds[0].revents) readInotify();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto it = m_descriptors.find(fds[i].fd);
            if (it == m_descriptors.end()) continue;
            const std::function<void()> handler = it->second;
            handler();
        }
    }
}

}  // namespace vmtest
