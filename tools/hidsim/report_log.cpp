#include "report_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace hidsim {

namespace {

constexpr auto kWriteEvery = std::chrono::milliseconds(50);
// Some two seconds of an unpaced stream; a paced device never gets near it.
constexpr std::size_t kBacklogLimit = 4u << 20;

}  // namespace

std::unique_ptr<ReportLog> ReportLog::create(const std::string& file, std::string& error) {
    std::FILE* opened = std::fopen(file.c_str(), "wb");
    if (opened == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::setvbuf(opened, nullptr, _IOFBF, 1 << 16);
    return std::unique_ptr<ReportLog>(new ReportLog(opened));
}

ReportLog::ReportLog(std::FILE* file) : m_file(file) {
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

void ReportLog::append(const unsigned char* report, std::size_t length) {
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
