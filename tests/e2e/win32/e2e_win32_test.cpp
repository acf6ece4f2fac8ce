// The shipped Windows program end to end: the very callerid-recorder.exe of
// the zip, with the simulated hidapi.dll in place of the real one beside it,
// started in a folder of its own as a double-click starts it, under Wine. The
// four files it leaves are compared byte for byte with what the model makes
// of the reports the simulator logged.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "capture/signal_files.h"
#include "recorder_process.h"
#include "tests/e2e/sim_log.h"
#include "tests/support/environment.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::wstring kSaveFailed = L"Sinyal dosyaları kaydedilemedi: ";

fs::path testProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// The shipped program, from the folder the zip is made of.
fs::path shippedProgram() {
    return testProgramFolder().parent_path() / "package" / "callerid-recorder.exe";
}

// The simulator, built as hidapi.dll beside the test programs.
fs::path simulatedHidapi() { return testProgramFolder() / "hidapi.dll"; }

std::string device(const std::string& name, const std::string& path, const std::string& id,
                   int length, const std::string& plugs, int seed) {
    return "device " + name + "\npath \"" + path + "\"\nidentity supported\nreport-id " + id +
           "\nreport-length " + std::to_string(length) + "\n" + plugs + "rate 450\n" +
           "signal synthetic " + std::to_string(seed) + "\n\n";
}

class WindowsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(log());
        fs::create_directories(folder());
        fs::copy_file(shippedProgram(), folder() / "callerid-recorder.exe");
        fs::copy_file(simulatedHidapi(), folder() / "hidapi.dll");
        test_support::setEnvironment("HIDSIM_SCENARIO", (m_scratch.path() / "scenario").string());
        test_support::setEnvironment("HIDSIM_LOG_DIR", log().string());
    }

    void start(const std::string& scenario) {
        std::ofstream(m_scratch.path() / "scenario") << scenario;
        m_recorder.emplace(folder() / "callerid-recorder.exe", folder());
        m_window = m_recorder->waitForWindow(30s);
        ASSERT_NE(m_window, nullptr)
            << "no window; standard error: " << m_recorder->standardError();
    }

    // Asked to close by another program, as the session or a user would.
    std::optional<DWORD> closeAndWait() {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        return m_recorder->waitExit(30s);
    }

    bool logSays(const std::string& text) const {
        return e2e::readFile(log() / "events.log").find(text) != std::string::npos;
    }

    std::size_t reportsOf(int conn) const {
        for (const auto& [number, count] : e2e::readSimReportCounts(log())) {
            if (number == conn) return count;
        }
        return 0;
    }

    // The device a connection opened, and its report length, as logged.
    std::optional<e2e::SimEvent> openOf(int conn) const {
        for (const e2e::SimEvent& event : e2e::readSimEvents(log())) {
            if (event.name == "open" && event.number("conn") == conn) return event;
        }
        return std::nullopt;
    }

    reference::SignalFiles expectedFilesOf(int conn) const {
        const std::optional<e2e::SimEvent> open = openOf(conn);
        if (!open) return {};
        reference::RecorderModel model;
        model.reports(reference::ReadBytes(log() / ("conn-" + std::to_string(conn) + ".bin")),
                      static_cast<std::size_t>(open->number("report-length")));
        return model.save().value_or(reference::SignalFiles{});
    }

    reference::SignalFiles files() const {
        reference::SignalFiles held;
        for (int n = 0; n < 4; ++n) {
            held[n] = reference::ReadBytes(folder() / std::string(capture::kSignalFileNames[n]));
        }
        return held;
    }

    // Connection `conn` must be of device `name` (a slow start can miss a
    // device's time); the save follows the close at once: wait for the
    // files to hold the connection, and say how they differ if they never do.
    void expectFilesOf(int conn, const std::string& name) {
        const std::optional<e2e::SimEvent> open = openOf(conn);
        ASSERT_TRUE(open.has_value()) << "connection " << conn << " never opened";
        ASSERT_EQ(open->fields.at("device"), name) << "connection " << conn;
        const reference::SignalFiles expected = expectedFilesOf(conn);
        ASSERT_FALSE(expected[0].empty()) << "connection " << conn << " delivered nothing";
        if (e2e::waitUntil([&] { return files() == expected; }, 20s)) return;
        const reference::SignalFiles held = files();
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(held[n].size(), expected[n].size())
                << "connection " << conn << ", file " << n;
            EXPECT_TRUE(held[n] == expected[n]) << "connection " << conn << ", file " << n;
        }
    }

    // What lies in the program's folder besides the program.
    std::vector<std::string> leftInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name != "callerid-recorder.exe" && name != "hidapi.dll") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path log() const { return m_scratch.path() / "log"; }
    fs::path folder() const { return m_scratch.path() / "program"; }

    reference::ScratchFolder m_scratch{"win32-e2e"};
    std::optional<e2e::RecorderProcess> m_recorder;
    HWND m_window = nullptr;
};

TEST_F(WindowsProgram, SavesANumberedAndAnUnnumberedDeviceAtTheirUnplugs) {
    // Times from the simulator's start, which comes with the program's: they
    // leave Wine a few seconds to start it.
    start(device("numbered", "sim/numbered", "1", 65, "plug 0 5\n", 21) +
          device("unnumbered", "sim/unnumbered", "none", 33, "plug 6 8\n", 22));
    ASSERT_TRUE(e2e::waitUntil([&] { return logSays("read-fail conn=1"); }, 30s));
    expectFilesOf(1, "numbered");
    ASSERT_TRUE(e2e::waitUntil([&] { return logSays("read-fail conn=2"); }, 30s));
    expectFilesOf(2, "unnumbered");

    const reference::SignalFiles saved = files();
    EXPECT_EQ(closeAndWait(), 0u);
    EXPECT_TRUE(files() == saved) << "closing with no device open saves nothing";
    EXPECT_FALSE(logSays("warning")) << "the simulator saw hidapi misused";
}

TEST_F(WindowsProgram, ComesBackAfterAReplugAndSavesAtTheClose) {
    start(device("numbered", "sim/numbered", "1", 65, "plug 0 5\nplug 5.5 -\n", 23));
    ASSERT_TRUE(e2e::waitUntil([&] { return logSays("read-fail conn=1"); }, 30s));
    expectFilesOf(1, "numbered");
    ASSERT_TRUE(e2e::waitUntil([&] { return reportsOf(2) >= 200; }, 30s)) << "no replug seen";

    EXPECT_EQ(closeAndWait(), 0u);
    expectFilesOf(2, "numbered");
    EXPECT_TRUE(logSays("close conn=2")) << "the link was not closed";
    EXPECT_FALSE(logSays("warning")) << "the simulator saw hidapi misused";
}

TEST_F(WindowsProgram, ASaveThatCannotCompleteKeepsTheOldFilesAndEndsWithStatus1) {
    fs::create_directory(folder() / "sinyal1.dat");
    for (const char* name : {"sinyal0.dat", "sinyal2.dat", "sinyal3.dat"}) {
        std::ofstream(folder() / name, std::ios::binary) << "an earlier recording";
    }
    start(device("numbered", "sim/numbered", "1", 65, "plug 0 5\nplug 5.5 -\n", 24));
    ASSERT_TRUE(e2e::waitUntil([&] { return logSays("read-fail conn=1"); }, 30s));

    std::optional<std::wstring> notice;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            notice = e2e::RecorderProcess::visibleTextStartingWith(m_window, kSaveFailed);
            return notice.has_value();
        },
        20s))
        << "no red line";
    EXPECT_TRUE(notice->find(L"sinyal1.dat") != std::wstring::npos)
        << ::testing::PrintToString(*notice);
    EXPECT_NE(m_recorder->standardError().find("sinyal1.dat"), std::string::npos);

    ASSERT_TRUE(e2e::waitUntil([&] { return reportsOf(2) >= 100; }, 30s)) << "no replug seen";
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    HWND box = m_recorder->waitForMessageBox(30s);
    ASSERT_NE(box, nullptr) << "the lost recording was not shown";
    EXPECT_TRUE(e2e::RecorderProcess::visibleTextStartingWith(box, kSaveFailed).has_value());
    EXPECT_EQ(m_recorder->waitExit(1s), std::nullopt) << "ended before the box was answered";
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(m_recorder->waitExit(30s), 1u);

    for (const char* name : {"sinyal0.dat", "sinyal2.dat", "sinyal3.dat"}) {
        EXPECT_EQ(e2e::readFile(folder() / name), "an earlier recording") << name;
    }
    EXPECT_EQ(leftInFolder(), (std::vector<std::string>{"sinyal0.dat", "sinyal1.dat", "sinyal2.dat",
                                                        "sinyal3.dat"}))
        << "a temporary file was left behind";
}

// The folder of the zip as it is, with the real hidapi.dll: the program must
// start with it. Wine's HID lacks what the real hidapi needs to start
// (CM_Get_Device_Interface_PropertyW), so under Wine the program says so in
// a message box; on a Windows without the device the window shows instead.
TEST(WindowsPackage, StartsWithItsOwnHidapiAndSaysWhatItFinds) {
    reference::ScratchFolder scratch("win32-package");
    const fs::path folder = scratch.path() / "program";
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(shippedProgram().parent_path())) {
        fs::copy_file(entry.path(), folder / entry.path().filename());
    }
    e2e::RecorderProcess recorder(folder / "callerid-recorder.exe", folder);
    HWND window = nullptr;
    HWND box = nullptr;
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            window = recorder.waitForWindow(0ms);
            box = recorder.waitForMessageBox(0ms);
            return window || box;
        },
        30s))
        << "neither a window nor a message; standard error: " << recorder.standardError();
    if (box) {
        EXPECT_TRUE(
            e2e::RecorderProcess::visibleTextStartingWith(box, L"hidapi could not be initialised")
                .has_value());
        EXPECT_NE(recorder.standardError().find("hidapi could not be initialised"),
                  std::string::npos);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(recorder.waitExit(30s), 1u);
    } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_EQ(recorder.waitExit(30s), 0u);
    }
}

// A device that is not the supported one is never opened.
struct RejectedCase {
    const char* name;
    const char* identity;
};

class RejectedDevice : public WindowsProgram, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedDevice, IsNeitherOpenedNorSaved) {
    start(std::string("device other\npath \"sim/other\"\n") + GetParam().identity +
          "report-id 1\nreport-length 65\nplug 0 -\nrate 450\nsignal synthetic 25\n");
    // The watcher looks every half second: several looks, and no open.
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            const std::vector<e2e::SimEvent> events = e2e::readSimEvents(log());
            return std::count_if(events.begin(), events.end(), [](const e2e::SimEvent& event) {
                       return event.name == "enumerate";
                   }) >= 4;
        },
        30s));
    EXPECT_FALSE(logSays(" open ")) << "opened a device that is not the supported one";
    EXPECT_EQ(closeAndWait(), 0u);
    EXPECT_TRUE(leftInFolder().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Identities, RejectedDevice,
    ::testing::Values(RejectedCase{"WrongName",
                                   "identity supported\nproduct \"Other - Caller ID Device\"\n"},
                      RejectedCase{"WrongIds", "identity supported\nvid 0x1234\npid 0x5678\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
