#include "tests/vm/gadget/report_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "signal_source.h"
#include "tests/vm/gadget/usb_gadget.h"
#include "tests/vm/report_stamp.h"

namespace vmtest {

ReportWriter::ReportWriter(const Box& box, int connection, const std::filesystem::path& node,
                           const std::filesystem::path& log, std::function<void()> progress)
    : m_progress(std::move(progress)) {
    m_thread = std::thread([this, box, connection, node, log] { run(box, connection, node, log); });
}

ReportWriter::~ReportWriter() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void ReportWriter::sendNumbered(long total) {
    std::lock_guard lock(m_mutex);
    m_numbered = true;
    m_target = total;
    m_changed.notify_all();
}

void ReportWriter::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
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
    hidsim::SyntheticSignal signal(box.seed + static_cast<std::uint32_t>(connection) * 7919u);
    const std::size_t wire = UsbGadget::wireLength(box);
    // As the report handler gets it: the ID byte (0 without IDs), then the data.
    std::vector<std::uint8_t> report(box.reportLength, 0);
    std::uint8_t* const data = report.data() + 1;
    const std::uint8_t* const wireBytes = box.reportId != 0 ? report.data() : data;
    bool prepared = false;
    bool pending = false;
    bool numbered = false;
    long numberedSent = 0;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped) break;
        }
        pollfd writable{fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, 50);
        if (ready < 0 && errno != EINTR) {
            fail("poll on " + node.string());
            break;
        }
        if (ready <= 0 || !(writable.revents & POLLOUT)) continue;
        if (pending) {
            out.write(reinterpret_cast<const char*>(report.data()),
                      static_cast<std::streamsize>(report.size()));
            (numbered ? m_numberedTaken : m_primingTaken).fetch_add(1);
            pending = false;
            if (m_progress) m_progress();
        }
        if (!prepared) {
            if (!awaitWork(numberedSent)) break;
            {
                std::lock_guard lock(m_mutex);
                numbered = m_numbered;
            }
            report[0] = static_cast<std::uint8_t>(box.reportId);
            if (numbered) {
                signal.nextReport(data, kStampedDataLength);
                stampSequence(data, static_cast<std::uint16_t>(++numberedSent));
            } else {
                primingData(data);
            }
            prepared = true;
        }
        const ssize_t written = ::write(fd, wireBytes, wire);
        if (written == static_cast<ssize_t>(wire)) {
            prepared = false;
            pending = true;
        } else if (written >= 0 || errno != EAGAIN) {
            fail("cannot write a report to " + node.string());
            break;
        }
    }
    out.flush();
    ::close(fd);
    if (m_progress) m_progress();
}

}  // namespace vmtest
