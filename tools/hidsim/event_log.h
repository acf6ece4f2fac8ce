#pragma once
// The simulator's log (README.md, "Log"), kept the same by every build of it
// (the preloaded hidapi and the Windows device server): events.log, one line
// per event stamped with the seconds since the simulated world began. The
// reports themselves go to conn-<n>.bin (report_log.h).

#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// MinGW's printf attribute means Microsoft's format rules; vsnprintf here is
// the C99 one, which gnu_printf names. clang knows only printf.
#if defined(__clang__)
#define HIDSIM_PRINTF_FORMAT printf
#else
#define HIDSIM_PRINTF_FORMAT gnu_printf
#endif

namespace hidsim {

using Clock = std::chrono::steady_clock;

// events.log. Lines are written whole (stdio locks the file per call), so
// any thread may log. Not copyable; the file closes with the object.
class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Appends to <folder>/events.log from now on; an empty folder logs
    // nothing. Throws std::runtime_error naming the file it cannot create.
    void open(const std::string& folder);
    void close();

    // Time zero of the stamps: the simulated world's start.
    void startClock() { m_start = Clock::now(); }
    Clock::time_point start() const { return m_start; }
    double secondsNow() const;

    void event(const char* format, ...) __attribute__((format(HIDSIM_PRINTF_FORMAT, 2, 3)));
    void vevent(const char* format, std::va_list args)
        __attribute__((format(HIDSIM_PRINTF_FORMAT, 2, 0)));
    void flush();

  private:
    Clock::time_point m_start = Clock::now();  // written only before other threads log
    std::FILE* m_file = nullptr;
};

}  // namespace hidsim
