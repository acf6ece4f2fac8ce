// The trace of how the program is asked to end, turned on, on each Qt
// platform the program can run on without a screen of its own: on X11 it
// also watches the X server's requests to close; elsewhere (offscreen,
// minimal), where Qt may still offer an X11 interface with no connection
// behind it, it must not touch X at all. On each, the shipped recorder
// starts, records, takes SIGTERM, saves and ends with status 0, and the
// trace tells each step in order.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/signal_files.h"
#include "recorder_run.h"
#include "sim_log.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

struct PlatformCase {
    const char* name;
    const char* platform;  // QT_QPA_PLATFORM
    bool xServer;          // runs on a private Xvfb
    const char* tracing;   // the trace's first line
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class TraceOnPlatform : public testing::TestWithParam<PlatformCase> {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("callerid-trace-" + std::string(GetParam().name) +
                                             "-" + std::to_string(::getpid()));
        makeRunFolder(m_dir);
        // Its reports logged, so that the test can tell when the first few
        // have reached the program: an end before that has nothing to save,
        // as a loaded machine showed (the device opened, no report read yet).
        std::string scenario = kStreamingScenario;
        const std::string quiet = "log-reports no\n";
        scenario.replace(scenario.find(quiet), quiet.size(), "log-reports yes\n");
        std::ofstream(m_dir / "scenario") << scenario;
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "---- recorder stderr\n" << readFile(m_dir / "recorder.err") << "----\n";
        } else {
            fs::remove_all(m_dir);
        }
    }

    fs::path m_dir;
};

TEST_P(TraceOnPlatform, StartsRecordsAndTellsHowTheProgramEnded) {
    const PlatformCase& c = GetParam();
    std::optional<Xvfb> xvfb;
    if (c.xServer) xvfb.emplace(m_dir);
    auto environment = recorderEnvironment(m_dir, xvfb ? xvfb->display() : std::string());
    if (!xvfb) environment.erase("DISPLAY");
    environment["QT_QPA_PLATFORM"] = c.platform;
    environment["QT_LOGGING_RULES"] = "callerid.lifecycle.info=true";
    Process recorder({E2E_RECORDER}, environment, m_dir / "work", m_dir / "recorder.out",
                     m_dir / "recorder.err");

    const auto delivered = [&] {
        for (const auto& [conn, count] : readSimReportCounts(m_dir / "log"))
            if (count >= 5) return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return delivered() || !recorder.running(); }, 30s))
        << "no reports reached the program within 30 s";
    ASSERT_TRUE(recorder.running()) << "the recorder ended at start";
    recorder.signal(SIGTERM);
    const auto status = recorder.waitExit(15s);
    ASSERT_TRUE(status) << "still running 15 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    const std::string trace = readFile(m_dir / "recorder.err");
    const std::vector<std::string> steps = {c.tracing, "SIGTERM received", "close event",
                                            "released", "the event loop ended; exit status 0"};
    std::size_t at = 0;
    for (const std::string& step : steps) {
        at = trace.find(step, at);
        ASSERT_NE(at, std::string::npos) << "the trace lacks \"" << step << "\", in its order";
        at += step.size();
    }
    for (const std::string_view name : capture::kSignalFileNames)
        EXPECT_GT(fs::file_size(m_dir / "work" / name), 0u) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceOnPlatform,
    testing::Values(
        PlatformCase{"X11", "xcb", true, "tracing; the X server's requests to close are watched"},
        PlatformCase{"Offscreen", "offscreen", false, "tracing on the offscreen platform"},
        // An X server at hand must not lure the trace onto it either.
        PlatformCase{"OffscreenBesideAnXServer", "offscreen", true,
                     "tracing on the offscreen platform"},
        PlatformCase{"Minimal", "minimal", false, "tracing on the minimal platform"}),
    [](const testing::TestParamInfo<PlatformCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
