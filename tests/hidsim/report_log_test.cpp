// The report log: a report handed over never waits for the file, even when
// the file takes nothing at all for a while, and the file gets every report
// in order in the end.
//
// The file here is a pipe that nobody reads at first, the way a disk under
// heavy writeback holds up a write: the log's own thread is stuck writing,
// and the appends, made as the simulated device hands over reports inside
// hid_read, must still return at once.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "report_log.h"
#include "tests/support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;

TEST(ReportLog, AppendsNeverWaitForAStuckFileAndTheFileGetsEveryReport) {
    const reference::ScratchFolder scratch("report-log");
    const std::string fifo = (scratch.path() / "conn-1.bin").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Opening a pipe for writing waits for a reader: open one that does not
    // read yet.
    auto reader = std::async(std::launch::async, [&] { return std::fopen(fifo.c_str(), "rb"); });
    auto log = std::make_unique<hidsim::ReportLog>(scratch.path().string(), 1);
    std::FILE* in = reader.get();
    ASSERT_NE(in, nullptr);

    // 20000 reports of 65 bytes, 1.3 MB: twenty times what the pipe and the
    // log's own buffer hold together, and below what the log lets wait.
    constexpr int kReports = 20000;
    std::vector<std::uint8_t> expected;
    auto appends = std::async(std::launch::async, [&] {
        std::uint8_t report[65];
        for (int n = 0; n < kReports; ++n) {
            for (int k = 0; k < 65; ++k) report[k] = static_cast<std::uint8_t>(n * 7 + k);
            log->write(report, sizeof report);
            expected.insert(expected.end(), report, report + sizeof report);
        }
    });
    const bool appendedWhileStuck = appends.wait_for(10s) == std::future_status::ready;

    // Now the file takes everything; the log writes the rest as it goes.
    auto written = std::async(std::launch::async, [&] {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        return bytes;
    });
    appends.wait();
    log.reset();  // writes the rest and closes the pipe: the reader sees its end
    EXPECT_TRUE(appendedWhileStuck) << "an append waited for the file, which nobody read";
    ASSERT_EQ(written.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(written.get() == expected) << "the file does not hold every report in order";
    std::fclose(in);
}

}  // namespace
