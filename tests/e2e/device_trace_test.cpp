// The device trace of the shipped recorder (CALLERID_DEVICE_TRACE), over the
// preloaded simulator on Qt's offscreen platform: for each make of device it
// names the device chosen and why the other was not, the descriptor, the
// reports' IDs and lengths and the rate, each close and its save. And a
// trace given back to the simulator (`trace "<file>"`) makes a device that
// the recorder records byte for byte as it recorded the first.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "recorder_run.h"
#include "signal_folder.h"
#include "sim_log.h"
#include "tests/support/recorder_model.h"
#include "trace_make.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

// A device that is not a caller-ID box, listed before it.
const std::string kOtherDevice = R"(device keyboard
path "sim/keyboard"
product "USB Keyboard"
manufacturer "Acme"
vid 0x046d
pid 0xc31c
usage-page 0x0001
report-id none
report-length 9
plug 0 -
rate 0
signal synthetic 3
)";

struct TracedRun {
    fs::path dir;
    std::string trace;               // the recorder's standard error
    std::vector<SimConnection> log;  // what the simulator delivered
    FolderFiles files;
};

// Runs the recorder over `scenario` with the trace on until `reports`
// reports have reached it, then closes it with SIGTERM.
TracedRun record(const std::string& name, const std::string& scenario, std::size_t reports) {
    TracedRun run;
    run.dir = fs::temp_directory_path() /
              ("callerid-device-trace-" + name + "-" + std::to_string(::getpid()));
    makeRunFolder(run.dir);
    std::ofstream(run.dir / "scenario") << scenario;
    auto environment = offscreenEnvironment(run.dir);
    environment["CALLERID_DEVICE_TRACE"] = "1";
    Process recorder({E2E_RECORDER}, environment, run.dir / "work", run.dir / "recorder.out",
                     run.dir / "recorder.err");
    const auto delivered = [&] {
        for (const auto& [conn, count] : readSimReportCounts(run.dir / "log"))
            if (count >= reports) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return delivered() || !recorder.running(); }, 60s))
        << "fewer than " << reports << " reports reached the program in 60 s";
    recorder.signal(SIGTERM);
    const auto status = recorder.waitExit(20s);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the recorder did not end well after SIGTERM";
    run.trace = readFile(run.dir / "recorder.err");
    run.log = readSimConnections(run.dir / "log");
    run.files = readSignalFiles(run.dir / "work");
    return run;
}

std::vector<std::string> traceLines(const std::string& trace, const std::string& containing) {
    std::vector<std::string> lines;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("callerid.device: ", 0) == 0 && line.find(containing) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// The files one save of everything connection 1 delivered leaves.
FolderFiles modelled(const TracedRun& run) {
    reference::RecorderModel model;
    if (!run.log.empty()) model.reports(run.log[0].bytes, run.log[0].reportLength);
    const auto files = model.save();
    return files ? asFolderFiles(*files) : FolderFiles{};
}

struct Make {
    const char* name;
    const char* lines;           // the device's scenario lines
    const char* descriptor;      // as the trace shows it, worked out by hand
    const char* declares;        // what it says the descriptor declares
    const char* firstReport;     // how it tells each of the first reports
    int rate;                    // reports a second the device sends
    const char* bytesPerReport;  // as read from hidapi
};

void PrintTo(const Make& make, std::ostream* out) { *out << make.name; }

class DeviceTraceOfAMake : public testing::TestWithParam<Make> {};

TEST_P(DeviceTraceOfAMake, NamesTheChoiceTheDescriptorTheReportsAndTheRate) {
    const Make& make = GetParam();
    const TracedRun run =
        record(make.name,
               kOtherDevice + "device box\npath \"sim/box\"\nidentity supported\n" + make.lines +
                   "plug 0 -\nsignal synthetic 9\n",
               static_cast<std::size_t>(make.rate) * 2);
    const auto has = [&](const std::string& text) { return !traceLines(run.trace, text).empty(); };
    EXPECT_TRUE(
        has("seen \"sim/keyboard\" vid 0x046d pid 0xc31c usage-page 0x0001 manufacturer "
            "\"Acme\" product \"USB Keyboard\""));
    EXPECT_TRUE(has("verdict \"sim/keyboard\": passed over: its product string is not"));
    EXPECT_TRUE(has("verdict \"sim/box\": a candidate"));
    EXPECT_TRUE(has("chosen \"sim/box\": opened to record"));
    EXPECT_FALSE(has("chosen \"sim/keyboard\""));
    // The whole descriptor, to its last byte.
    const auto hex = traceLines(run.trace, "descriptor \"sim/box\" hex: ");
    ASSERT_FALSE(hex.empty()) << run.trace;
    EXPECT_TRUE(hex[0].ends_with(std::string("hex: ") + make.descriptor)) << hex[0];
    EXPECT_TRUE(has(std::string("declares \"sim/box\": ") + make.declares)) << run.trace;

    // The first 20 reports, each with its ID and length, and no more.
    const auto reports = traceLines(run.trace, " s: report ");
    ASSERT_EQ(reports.size(), 20u) << run.trace;
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const std::string expected =
            "report " + std::to_string(k + 1) + " \"sim/box\": " + make.firstReport;
        EXPECT_NE(reports[k].find(expected), std::string::npos) << reports[k];
    }

    // The rate each second, near the device's: a loaded machine slows the
    // reads, not by half.
    const std::regex rateLine(std::string("rate \"sim/box\": ([0-9]+) reports/s, ") +
                              make.bytesPerReport + " bytes per report");
    int near = 0;
    for (const std::string& line : traceLines(run.trace, "rate \"sim/box\"")) {
        std::smatch match;
        if (std::regex_search(line, match, rateLine)) {
            const int rate = std::stoi(match[1]);
            if (rate >= make.rate / 2 && rate <= make.rate * 11 / 10) ++near;
        }
    }
    EXPECT_GE(near, 1) << "no rate line near " << make.rate << ":\n" << run.trace;

    // The close counts what the simulator delivered; the save follows it.
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_TRUE(
        has("closed \"sim/box\" after " + std::to_string(run.log[0].reportCount()) + " reports"))
        << run.trace;
    const auto closed = run.trace.find("closed \"sim/box\"");
    const auto saved = run.trace.find("save: saved the four files in ");
    EXPECT_TRUE(closed != std::string::npos && saved != std::string::npos && saved > closed);
    EXPECT_EQ(describeFiles(run.files, modelled(run)), "");
    if (!HasFailure()) fs::remove_all(run.dir);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceTraceOfAMake,
    testing::Values(
        // 64 data bytes (0x40) behind Report ID 1.
        Make{"Numbered65", "report-id 1\nreport-length 65\nrate 450\n",
             "06 00 ff 09 01 a1 01 85 01 09 02 15 00 26 ff 00 75 08 95 40 81 02 c0",
             "input report 1 of 65 bytes", "id 1, 65 bytes", 450, "65"},
        // 32 data bytes (0x20), no Report ID item: hidapi hands over 32 bytes.
        Make{"Unnumbered33", "report-id none\nreport-length 33\nrate 300\n",
             "06 00 ff 09 01 a1 01 09 02 15 00 26 ff 00 75 08 95 20 81 02 c0",
             "input report without ID of 33 bytes", "no id, 32 bytes", 300, "32"}),
    [](const testing::TestParamInfo<Make>& info) { return info.param.name; });

// A box unlike our model: its own usage page, Report ID 2 with 32 data
// bytes, a feature report beside it, 300 reports a second. Its trace, given
// to the simulator, makes a device of the same make, which the recorder
// records byte for byte as it recorded the box.
TEST(DeviceTraceReplay, ATraceMakesADeviceRecordedByteForByteTheSame) {
    const std::string descriptor =
        "06 01 ff 09 01 a1 01 85 02 09 02 15 00 26 ff 00 75 08 95 20 81 02 "
        "85 03 09 03 95 08 b1 02 c0";
    const TracedRun box = record("box",
                                 "device box\npath \"sim/box\"\nidentity supported\n"
                                 "product \"Veriviz - Caller ID Device\"\nusage-page 0xff01\n"
                                 "descriptor \"" +
                                     descriptor +
                                     "\"\nreport-id 2\nreport-length 33\nrate 300\nplug 0 -\n"
                                     "signal synthetic 5\n",
                                 900);
    ASSERT_FALSE(HasFailure());
    std::istringstream boxTrace(box.trace);
    const hidsim::TraceMake made = hidsim::readTraceMake(boxTrace);
    EXPECT_EQ(made.reportId, 2);
    EXPECT_EQ(made.reportLength, 33u);
    EXPECT_EQ(made.usagePage, 0xff01);
    EXPECT_EQ(made.product, "Veriviz - Caller ID Device");
    EXPECT_NEAR(static_cast<double>(made.rate), 300, 30);

    const fs::path traceFile =
        fs::temp_directory_path() / ("callerid-box-trace-" + std::to_string(::getpid()));
    std::ofstream(traceFile) << box.trace;
    const TracedRun replay = record("replay",
                                    "device replay\npath \"sim/replay\"\ntrace \"" +
                                        traceFile.string() + "\"\nplug 0 -\nsignal synthetic 5\n",
                                    900);
    fs::remove(traceFile);
    ASSERT_FALSE(HasFailure());

    // The same make, as the recorder saw it the second time.
    std::istringstream replayTrace(replay.trace);
    const hidsim::TraceMake again = hidsim::readTraceMake(replayTrace);
    EXPECT_EQ(again.descriptor, made.descriptor);
    EXPECT_EQ(again.reportId, made.reportId);
    EXPECT_EQ(again.reportLength, made.reportLength);
    EXPECT_EQ(again.usagePage, made.usagePage);
    EXPECT_EQ(again.vendorId, made.vendorId);
    EXPECT_EQ(again.productId, made.productId);
    EXPECT_EQ(again.manufacturer, made.manufacturer);
    EXPECT_EQ(again.product, made.product);
    EXPECT_NEAR(static_cast<double>(again.rate), static_cast<double>(made.rate), 30);

    // The same reports, and each recording exactly what they make.
    ASSERT_EQ(box.log.size(), 1u);
    ASSERT_EQ(replay.log.size(), 1u);
    ASSERT_EQ(replay.log[0].reportLength, box.log[0].reportLength);
    const std::size_t common = std::min(box.log[0].bytes.size(), replay.log[0].bytes.size());
    EXPECT_TRUE(std::equal(box.log[0].bytes.begin(), box.log[0].bytes.begin() + common,
                           replay.log[0].bytes.begin()))
        << "the replayed device sends other reports";
    EXPECT_EQ(describeFiles(box.files, modelled(box)), "");
    EXPECT_EQ(describeFiles(replay.files, modelled(replay)), "");
    if (!HasFailure()) {
        fs::remove_all(box.dir);
        fs::remove_all(replay.dir);
    }
}

}  // namespace
}  // namespace e2e
