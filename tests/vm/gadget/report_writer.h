#pragma once
// Sends one connection's reports through a gadget's /dev/hidgN, as a
// caller-ID box does: priming reports (number 0) until asked for numbered
// ones, then numbered reports 1, 2, ... (report_stamp.h), each with the
// simulator's synthetic signal in channels 2 and 3.
//
// f_hid holds one report until the host has taken it, and usbhid polls only
// while somebody holds the box's hidraw node open, so the writer never
// blocks: it waits for the gadget to be writable again, 50 ms at a time, and
// a report counts as taken once the gadget is. Every report taken is
// appended to the log as the recorder's report handler should get it:
// report-length bytes, the ID byte first, a 0 byte first for a box without
// IDs (the simulator's conn-<n>.bin format).
//
// Thread: a thread of its own; every member may be called from any thread
// but that thread.
// progress() runs on the writer's thread after each report taken.
// Lifetime: the destructor stops the thread; it must go before the gadget
// is unplugged, or the report the gadget still held would count as taken.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tests/vm/vm_scenarios.h"

namespace vmtest {

class ReportWriter {
  public:
    ReportWriter(const Box& box, int connection, const std::filesystem::path& node,
                 const std::filesystem::path& log, std::function<void()> progress);
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // From now on numbered reports until `total` of them have been sent in
    // all (then nothing more), or as many as the host takes when total < 0.
    void sendNumbered(long total);
    // Ends the thread and waits for it: the counts are final afterwards.
    void stop();

    long primingTaken() const { return m_primingTaken.load(); }
    long numberedTaken() const { return m_numberedTaken.load(); }
    long numberedWritten() const { return m_numberedWritten.load(); }
    // Why the writer gave up; empty while it works.
    std::string failure() const;

  private:
    void run(const Box& box, int connection, const std::filesystem::path& node,
             const std::filesystem::path& log);
    // Waits until there is something to send (or a stop); false on a stop.
    bool awaitWork(long numberedSent);

    const std::function<void()> m_progress;
    std::atomic<long> m_primingTaken{0};
    std::atomic<long> m_numberedTaken{0};
    std::atomic<long> m_numberedWritten{0};

    mutable std::mutex m_mutex;  // guards m_numbered, m_target, m_stopped, m_failure
    std::condition_variable m_changed;
    bool m_numbered = false;
    long m_target = 0;
    bool m_stopped = false;
    std::string m_failure;

    std::thread m_thread;
};

}  // namespace vmtest
