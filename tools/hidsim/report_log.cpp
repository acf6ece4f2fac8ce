#include "report_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace hidsim {

namespace {

constexpr auto kWriteEvery = std::chrono::milliseconds(50);
// Some two seconds of an unpaced stream; a paced device never gets near it.
constexpr std::size_t kBacklogLimit = 4u << 20;

}  // namespace

ReportLog::ReportLog(const std::string& folder, int connection) {
    const std::string file = folder + "/conn-" + std::to_string(connection) + ".bin";
    m_file = std::fopen(file.c_str(), "wb");
    if (m_file == nullptr)
        throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
    std::setvbuf(m_file, nullptr, _IOFBF, 1 << 16);
    m_writer = std::thread([this] { writeLoop(); });
}

ReportLog::~ReportLog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_writer.join();
    flush();
    std::fclose(m_file);
}

void ReportLog::write(const std::uint8_t* report, std::size_t length) {
    std::size_t backlog = 0;
    {
        std::lock_guard lock(m_mutex);
        m_unwritten.insert(m_unwritten.end(), report, report + length);
        backlog = m_unwritten.size();
    }
    if (backlog > kBacklogLimit) flush();
}

void ReportLog::flush() {
    std::lock_guard fileLock(m_fileMutex);
    {
        std::lock_guard lock(m_mutex);
        m_writing.swap(m_unwritten);
    }
    if (!m_writing.empty()) std::fwrite(m_writing.data(), 1, m_writing.size(), m_file);
    m_writing.clear();
    std::fflush(m_file);
}

void ReportLog::writeLoop() {
    std::unique_lock lock(m_mutex);
    while (!m_wake.wait_for(lock, kWriteEvery, [this] { return m_stop; })) {
        lock.unlock();
        flush();
        lock.lock();
    }
}

}  // namespace hidsim
