#include "tests/vm/gadget/report_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "signal_source.h"
#include "tests/vm/gadget/usb_gadget.h"
#include "tests/vm/report_stamp.h"

namespace vmtest {
namespace {

// A report as the handler should get it: the ID byte (0 without IDs), then
// the data: numbered `number` with the signal's next stretch, or a priming
// report for number 0.
void fillReport(std::vector<std::uint8_t>& report, const Box& box, hidsim::SyntheticSignal& signal,
                long number) {
    report[0] = static_cast<std::uint8_t>(box.reportId);
    std::uint8_t* const data = report.data() + 1;
    if (number == 0) {
        primingData(data);
        return;
    }
    signal.nextReport(data, kStampedDataLength);
    stampSequence(data, static_cast<std::uint16_t>(number));
}

}  // namespace

ReportWriter::ReportWriter(const Box& box, int connection, const std::filesystem::path& node,
                           const std::filesystem::path& log, std::function<void()> progress)
    : m_progress(std::move(progress)) {
    m_thread = std::thread([this, box, connection, node, log] { run(box, connection, node, log); });
}

ReportWriter::~ReportWriter() { stop(); }

void ReportWriter::sendNumbered(long total) {
    std::lock_guard lock(m_mutex);
    m_numbered = true;
    m_target = total;
    m_changed.notify_all();
}

void ReportWriter::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

std::string ReportWriter::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool ReportWriter::awaitWork(long numberedSent) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(
        lock, [&] { return m_stopped || !m_numbered || m_target < 0 || numberedSent < m_target; });
    return !m_stopped;
}

void ReportWriter::run(const Box& box, int connection, const std::filesystem::path& node,
                       const std::filesystem::path& log) {
    const auto fail = [this](const std::string& what) {
        std::lock_guard lock(m_mutex);
        m_failure = what + ": " + std::strerror(errno);
    };
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open " + node.string());
        if (m_progress) m_progress();
        return;
    }
    std::ofstream out(log, std::ios::binary);
    // Each connection its own stretch of the signal, as in the simulator.
    hidsim::SyntheticSignal signal(hidsim::ConnectionSeed(box.seed, connection));
    const std::size_t wire = UsbGadget::wireLength(box);
    // As the report handler gets it: the ID byte (0 without IDs), then the data.
    std::vector<std::uint8_t> report(box.reportLength, 0);
    const std::uint8_t* const wireBytes = box.reportId != 0 ? report.data() : report.data() + 1;
    bool prepared = false;
    bool pending = false;
    bool numbered = false;
    long numberedSent = 0;
    // The box's own clock: a report every period, never a burst to catch up
    // on time the host did not poll.
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / box.rate));
    Clock::time_point due = Clock::now();
    // The gadget is writable again: the host has taken the report it held.
    const auto taken = [&] {
        out.write(reinterpret_cast<const char*>(report.data()),
                  static_cast<std::streamsize>(report.size()));
        (numbered ? m_numberedTaken : m_primingTaken).fetch_add(1);
        pending = false;
    };
    for (;;) {
        if (pending) {
            // A short wait: a stop is seen in time although the host may never poll.
            pollfd writable{fd, POLLOUT, 0};
            const int ready = ::poll(&writable, 1, 50);
            if (ready < 0 && errno != EINTR) {
                fail("poll on " + node.string());
                break;
            }
            if (ready > 0 && (writable.revents & POLLOUT)) {
                taken();
                if (m_progress) m_progress();
            }
        }
        if (!pending && !prepared) {
            if (!awaitWork(numberedSent)) break;
            {
                std::lock_guard lock(m_mutex);
                numbered = m_numbered;
            }
            if (numbered) ++numberedSent;
            fillReport(report, box, signal, numbered ? numberedSent : 0);
            prepared = true;
        }
        {
            std::unique_lock lock(m_mutex);
            if (m_changed.wait_until(lock, due, [this] { return m_stopped; })) break;
        }
        if (pending) continue;
        const ssize_t written = ::write(fd, wireBytes, wire);
        if (written == static_cast<ssize_t>(wire)) {
            prepared = false;
            pending = true;
            if (numbered) m_numberedWritten.store(numberedSent);
            due = std::max(due, Clock::now() - period) + period;
        } else if (written >= 0 || errno != EAGAIN) {
            fail("cannot write a report to " + node.string());
            break;
        }
    }
    // Stopped while the gadget still held a report: the host may have taken
    // it meanwhile (the box is still plugged in when its writer stops).
    pollfd writable{fd, POLLOUT, 0};
    if (pending && ::poll(&writable, 1, 0) > 0 && (writable.revents & POLLOUT)) taken();
    out.flush();
    ::close(fd);
    if (m_progress) m_progress();
}

}  // namespace vmtest
