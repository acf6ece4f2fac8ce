#pragma once
// The feeder's one place of waiting: file-system events (inotify), wake-ups
// from its own threads (an eventfd) and other descriptors that become
// readable (a process's pidfd), all on one poll.
//
// Thread: everything but the waker runs on the thread that made the loop;
// the waker may be called from any thread. Handlers run inside waitFor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace vmtest {

class EventLoop {
  public:
    // mask: the inotify events; name: the entry's name for a watched folder.
    using Handler = std::function<void(std::uint32_t mask, const std::string& name)>;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Throws std::runtime_error when the path cannot be watched.
    int watch(const std::filesystem::path& path, std::uint32_t mask, Handler handler);
    void unwatch(int watch);
    // Calls handler whenever fd is readable, until forgotten.
    void watchDescriptor(int fd, std::function<void()> handler);
    void forgetDescriptor(int fd);

    // Makes a waitFor in progress test its condition again.
    std::function<void()> waker();

    // Handles events until done() holds or the time is up; returns done().
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  private:
    void readInotify();

    int m_inotify = -1;
    int m_wake = -1;
    std::map<int, Handler> m_watches;
    std::map<int, std::function<void()>> m_descriptors;
};

}  // namespace vmtest
