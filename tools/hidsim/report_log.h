#pragma once
// The log of one connection's reports (conn-<n>.bin), written by a thread
// of the log's own.
//
// The program's reader thread hands each report over inside hid_read, and
// must never wait for a disk there: under heavy writeback a write can stall
// for a tenth of a second or more, longer than the device's 64-report queue
// lasts at 2000 reports a second, and the simulated device would then drop
// reports that a real one, whose reads never touch a disk, would not. So a
// report is only copied into memory; the writer thread puts what has
// gathered into the file every 50 ms. Only when the backlog grows past a
// few megabytes (an unpaced device far ahead of the disk) does write()
// put it into the file itself.
//
// Threads: write, flush and the destructor may be called from any thread.
// Errors: the constructor throws when it cannot make the file; a failed
// write later is not reported (a test comparing the log finds it short).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hidsim {

class ReportLog {
  public:
    // Creates (or empties) <folder>/conn-<connection>.bin. Throws
    // std::runtime_error naming the file when it cannot.
    ReportLog(const std::string& folder, int connection);
    // Writes what is left, closes the file, ends the writer thread.
    ~ReportLog();
    ReportLog(const ReportLog&) = delete;
    ReportLog& operator=(const ReportLog&) = delete;

    // One report as the program's report handler should get it.
    void write(const std::uint8_t* report, std::size_t length);
    // Everything appended so far is in the file when this returns (written
    // to the system, not synced to the disk).
    void flush();

  private:
    void writeLoop();

    std::mutex m_fileMutex;  // guards m_file and m_writing; held while writing
    std::FILE* m_file = nullptr;
    std::vector<std::uint8_t> m_writing;  // what is being written, its capacity kept

    std::mutex m_mutex;  // guards m_unwritten and m_stop
    std::vector<std::uint8_t> m_unwritten;
    bool m_stop = false;
    std::condition_variable m_wake;

    std::thread m_writer;
};

}  // namespace hidsim
