/*
 * Writes time-stamped event lines to one file opened for appending. open() first closes the file
 * before it, close() may be repeated, and events without an open file are dropped. An event is
 * formatted into a fixed buffer before it is stamped, so its text is cut at 1023 characters.
 */
#include "event_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hidsim {

namespace {

std::FILE* create(const std::string& file, const char* mode) {
    std::FILE* f = std::fopen(file.c_str(), mode);
    if (!f) throw std::runtime_error("cannot create " + file + ": " + std::strerror(errno));
    return f;
}

}  // namespace

EventLog::~EventLog() { close(); }

void EventLog::open(const std::string& folder) {
    close();
    if (folder.empty()) return;
    m_file = create(folder + "/events.log", "a");
    // Line buffering passes an event on at its newline, so little is lost if the process ends
    // abruptly.
    std::setvbuf(m_file, nullptr, _IOLBF, 1 << 12);
}

void EventLog::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

double EventLog::secondsNow() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

void EventLog::event(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vevent(format, args);
    va_end(args);
}

void EventLog::vevent(const char* format, std::va_list args) {
    if (!m_file) return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    std::fprintf(m_file, "%.3f %s\n", secondsNow(), line);
}

void EventLog::flush() {
    if (m_file) std::fflush(m_file);
}

}  // namespace hidsim
