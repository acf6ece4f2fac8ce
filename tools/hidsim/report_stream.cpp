#include "report_stream.h"

#include <algorithm>

namespace hidsim {

ReportStream::ReportStream(const DeviceConfig& config, int connection, Clock::time_point openedAt)
    : m_config(config),
      m_openedAt(openedAt),
      m_signal(makeSignalSource(config, connection)),
      m_report(config.reportLength, 0) {
    m_report[0] = static_cast<std::uint8_t>(config.reportId);
}

std::uint64_t ReportStream::pendingAt(Clock::time_point t) const {
    const double elapsed = std::chrono::duration<double>(t - m_openedAt).count();
    const auto due = static_cast<std::uint64_t>(elapsed * m_config.rate);
    const std::uint64_t consumed = m_taken + m_dropped;
    return due > consumed ? due - consumed : 0;
}

std::uint64_t ReportStream::queuedAt(Clock::time_point t) const {
    if (m_config.rate <= 0) return 0;
    const std::uint64_t pending = pendingAt(t);
    return m_config.queueLimit != 0 ? std::min<std::uint64_t>(pending, m_config.queueLimit)
                                    : pending;
}

bool ReportStream::take(Clock::time_point now, Clock::time_point& wake, std::uint64_t unread) {
    if (m_config.rate != 0) {
        const std::uint64_t pending = pendingAt(now);
        if (pending == 0) {
            const std::uint64_t next = m_taken + m_dropped + 1;
            wake = m_openedAt + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(next / m_config.rate));
            return false;
        }
        // Like the kernel's per-reader queue and Windows' input buffers:
        // while nobody reads, only the newest reports are kept.
        const std::uint64_t room = m_config.queueLimit > unread ? m_config.queueLimit - unread : 1;
        if (m_config.queueLimit != 0 && pending > room) {
            for (std::uint64_t k = 0; k < pending - room; ++k)
                m_signal->nextReport(m_report.data() + 1, m_report.size() - 1);
            m_dropped += pending - room;
        }
    }
    m_signal->nextReport(m_report.data() + 1, m_report.size() - 1);
    ++m_taken;
    return true;
}

}  // namespace hidsim
