// Asking the recorder to end, once, while a device streams (or while there
// is none) and another
// process keeps a core busy: the way a window manager or a session asks at
// logout. Every request must be honoured at the first try; an ignored one
// means the program is killed a moment later and the recording is lost.
//
// Each way of asking is tried many times, several runs at once (each with
// its own Xvfb, folder and simulated device), with the request sent at a
// seeded random moment 4 to 7 s after the start. A run whose request was
// ignored keeps its folder and is named in the failure, with the program's
// trace of how it was asked to end: whether the request reached it at all.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/signal_files.h"
#include "recorder_run.h"
#include "sim_log.h"
#include "x11_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

const char* const kTitle = "Ravdok CallerID Cihazlar için sorun kaydedici";

constexpr int kRuns = 30;
constexpr int kRunsAtOnce = 5;
// A request is ignored when the program is still there this long after it.
constexpr auto kHonourWithin = 10s;

enum class Outcome { Honoured, Ignored, HungAfterClose, BadExit, NotStarted };

struct RunResult {
    int run = 0;
    std::chrono::milliseconds delay{0};       // the moment chosen for the request
    std::chrono::milliseconds askedAfter{0};  // when it was sent, from the start
    Outcome outcome = Outcome::NotStarted;
    std::string detail;  // what went wrong, with the folder kept
};

struct WayCase {
    const char* name;
    int signal;          // 0 = WM_DELETE_WINDOW to the top-level window
    bool device = true;  // false: no device at all, the window's numbers stand still
};

// The lines of the program's trace an honoured request leaves, in order:
// the request arriving, the window closing, the save, the end.
std::vector<std::string> expectedTrace(const WayCase& way) {
    std::string arrival = "the X server delivered WM_DELETE_WINDOW";
    if (way.signal == SIGTERM) arrival = "SIGTERM received";
    if (way.signal == SIGINT) arrival = "SIGINT received";
    if (way.signal == SIGHUP) arrival = "SIGHUP received";
    return {arrival, "close event", "released", "the event loop ended; exit status 0"};
}

// The first expected line missing from text, in order; nothing when all are there.
std::optional<std::string> missingFromTrace(const std::string& text,
                                            const std::vector<std::string>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = text.find(line, at);
        if (at == std::string::npos) return line;
        at += line.size();
    }
    return std::nullopt;
}

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class CloseUnderLoad : public testing::TestWithParam<WayCase> {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("callerid-close-" + std::string(GetParam().name) +
                                             "-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }

    void TearDown() override {
        if (!HasFailure()) fs::remove_all(m_dir);
    }

    // One run: start, wait for the delay, ask once, see whether it ends.
    RunResult runOnce(int run, std::chrono::milliseconds delay) const {
        RunResult result;
        result.run = run;
        result.delay = delay;
        const fs::path dir = m_dir / ("run-" + std::to_string(run));
        makeRunFolder(dir);
        std::ofstream(dir / "scenario")
            << (GetParam().device ? kStreamingScenario : "log-reports no\n");
        const auto keep = [&](Outcome outcome, const std::string& what) {
            result.outcome = outcome;
            result.detail = what + " (kept in " + dir.string() + "); its trace:\n" +
                            readFile(dir / "recorder.err");
            return result;
        };
        try {
            Xvfb xvfb(dir);
            const auto started = std::chrono::steady_clock::now();
            auto environment = recorderEnvironment(dir, xvfb.display());
            environment["QT_LOGGING_RULES"] = "callerid.lifecycle.info=true";
            Process recorder({E2E_RECORDER}, environment, dir / "work", dir / "recorder.out",
                             dir / "recorder.err");
            x11tools::Display display(xvfb.display());
            const auto window = display.waitForWindow(kTitle, 30s);
            if (!window) return keep(Outcome::NotStarted, "no window within 30 s");
            // Streaming first (a slow start must not turn into a request
            // sent before the device was open), then the request at its
            // moment: a point in the run chosen by the seed, not a wait for
            // a result.
            if (GetParam().device && !waitUntil([&] { return SimDeviceOpened(dir / "log"); }, 30s))
                return keep(Outcome::NotStarted, "the device delivered nothing within 30 s");
            std::this_thread::sleep_until(started + delay);
            result.askedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);

            if (GetParam().signal == 0) {
                if (!display.requestClose(*window))
                    return keep(Outcome::NotStarted, "the window does not take WM_DELETE_WINDOW");
            } else {
                recorder.signal(GetParam().signal);
            }
            const auto status = recorder.waitExit(kHonourWithin);
            if (!status) {
                const bool windowThere = display.waitForWindow(kTitle, 0ms).has_value();
                return keep(windowThere ? Outcome::Ignored : Outcome::HungAfterClose,
                            windowThere ? "still open " + describe(kHonourWithin) + " later"
                                        : "window gone, program still running " +
                                              describe(kHonourWithin) + " later");
            }
            if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
                return keep(Outcome::BadExit, "ended with wait status " + std::to_string(*status));
            for (const std::string_view name : capture::kSignalFileNames)
                if (fs::is_regular_file(dir / "work" / name) != GetParam().device)
                    return keep(Outcome::BadExit,
                                std::string(name) +
                                    (GetParam().device ? " was not written" : " was written"));
            if (const auto missing =
                    missingFromTrace(readFile(dir / "recorder.err"), expectedTrace(GetParam())))
                return keep(Outcome::BadExit, "the trace lacks \"" + *missing + "\"");
        } catch (const std::exception& error) {
            return keep(Outcome::NotStarted, error.what());
        }
        result.outcome = Outcome::Honoured;
        fs::remove_all(dir);
        return result;
    }

    static std::string describe(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

    fs::path m_dir;
};

TEST_P(CloseUnderLoad, EveryRequestIsHonouredAtTheFirstTry) {
    // One core kept busy for the whole test; the Process ends it in any case.
    Process load({"/bin/sh", "-c", "exec yes"}, currentEnvironment(), m_dir, "/dev/null",
                 "/dev/null");

    // The moments of the requests: seeded, so a failing run can be repeated.
    const unsigned seed = 20261216u + static_cast<unsigned>(GetParam().signal);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(4000, 7000);
    std::vector<std::chrono::milliseconds> delays;
    for (int run = 0; run < kRuns; ++run) delays.emplace_back(delayMs(random));

    // kRunsAtOnce workers, each taking the next run until none is left.
    std::vector<RunResult> results(kRuns);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kRunsAtOnce; ++w)
        workers.emplace_back([&] {
            for (int run; (run = next++) < kRuns;) results[run] = runOnce(run, delays[run]);
        });
    for (auto& worker : workers) worker.join();
    EXPECT_TRUE(load.running()) << "the load process ended early";

    int ignored = 0;
    int otherFailures = 0;
    for (const auto& r : results) {
        if (r.outcome == Outcome::Honoured) continue;
        (r.outcome == Outcome::Ignored ? ignored : otherFailures)++;
        ADD_FAILURE() << "run " << r.run << " (asked " << r.askedAfter.count()
                      << " ms after the start, seed " << seed << "): " << r.detail;
    }
    EXPECT_EQ(ignored, 0) << "requests ignored in " << ignored << " of " << kRuns << " runs";
    EXPECT_EQ(otherFailures, 0) << "runs that failed otherwise: " << otherFailures;
}

INSTANTIATE_TEST_SUITE_P(Table, CloseUnderLoad,
                         testing::Values(WayCase{"WindowClosed", 0}, WayCase{"Sigterm", SIGTERM},
                                         WayCase{"Sigint", SIGINT}, WayCase{"Sighup", SIGHUP},
                                         // Nothing posts to the window's thread
                                         // then: the request alone must wake it.
                                         WayCase{"WindowClosedNoDevice", 0, false}),
                         [](const testing::TestParamInfo<WayCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace e2e
