// The shipped Windows program end to end: the files of the zip, unchanged,
// started in a folder of their own under Documents as a double-click starts
// them, under Wine, over the simulated HID stack (tools/hidsim/hidstack): the
// device server in a process of its own and the stub hid.dll and
// cfgmgr32.dll beside the program, below the real, patched hidapi built into
// it. The four files the program leaves are compared byte for byte with
// what a model makes of the reports the server logged.

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/signal_files.h"
#include "recorder_process.h"
#include "tests/e2e/sim_log.h"
#include "tests/support/device_server_process.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"
#include "ui/form_design.h"
#include "ui/win32/dialog_font.h"
#include "ui/win32/wide_text.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::wstring kSaveFailed = L"Sinyal dosyaları kaydedilemedi: ";

// At a close the program may lose the one report that hidapi's pending
// read took and never handed over (tools/hidsim/README.md, "On Windows");
// at an unplug none.
constexpr std::size_t kLostAtAClose = 1;

fs::path testProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// What the zip is made of: the shipped program and its texts.
fs::path packageFolder() { return testProgramFolder().parent_path() / "package"; }

// The simulated HID stack: the server and the stubs.
fs::path stackFolder() { return testProgramFolder().parent_path() / "hidstack"; }
const char* const kStubs[] = {"hid.dll", "cfgmgr32.dll"};

// Where the program's texts tell the user to keep it.
fs::path documentsFolder() {
    PWSTR path = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) {
        CoTaskMemFree(path);
        throw std::runtime_error("no Documents folder");
    }
    const fs::path documents(path);
    CoTaskMemFree(path);
    return documents;
}

std::string device(const std::string& name, const std::string& id, int length,
                   const std::string& plugs, int seed, const std::string& more = "") {
    return "device " + name + "\npath \"sim/" + name + "\"\nidentity supported\nreport-id " + id +
           "\nreport-length " + std::to_string(length) + "\n" + plugs + "rate 450\n" +
           "signal synthetic " + std::to_string(seed) + "\n" + more + "\n";
}

class WindowsProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(log());
        fs::create_directories(folder());
        for (const auto& file : fs::directory_iterator(packageFolder())) {
            fs::copy_file(file.path(), folder() / file.path().filename());
            m_shipped.push_back(file.path().filename().string());
        }
        // The program loads them instead of Wine's own: the test was started
        // with WINEDLLOVERRIDES saying so, which Wine hands on to it.
        for (const char* stub : kStubs) fs::copy_file(stackFolder() / stub, folder() / stub);
    }

    void start(const std::string& scenario) {
        std::ofstream(m_scratch.path() / "scenario") << scenario;
        m_server.emplace(stackFolder() / "hidsim-server.exe", m_scratch.path() / "scenario", log());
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
    bool waitForLog(const std::string& text) {
        return e2e::waitUntil([&] { return logSays(text); }, 30s);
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

    // What a save of connection `conn` may hold: all the reports it was
    // logged with, or all but up to `lost` last ones.
    std::vector<reference::SignalFiles> expectedFilesOf(int conn, std::size_t lost) const {
        const std::optional<e2e::SimEvent> open = openOf(conn);
        if (!open) return {};
        const auto length = static_cast<std::size_t>(open->number("report-length"));
        reference::Bytes logged =
            reference::ReadBytes(log() / ("conn-" + std::to_string(conn) + ".bin"));
        logged.resize(logged.size() / length * length);
        std::vector<reference::SignalFiles> saves;
        for (std::size_t k = 0; k <= lost && k * length <= logged.size(); ++k) {
            reference::RecorderModel model;
            model.reports(reference::Bytes(logged.begin(), logged.end() - k * length), length);
            saves.push_back(model.save().value_or(reference::SignalFiles{}));
        }
        return saves;
    }

    reference::SignalFiles files() const {
        reference::SignalFiles held;
        for (int n = 0; n < 4; ++n) {
            held[n] = reference::ReadBytes(folder() / std::string(capture::kSignalFileNames[n]));
        }
        return held;
    }

    // Connection `conn`, which the server has closed, must be of device
    // `name` (a slow start can miss a device's time), and the files must
    // hold what it delivered. The save follows the close at once; the files
    // are read once it is over (the window's big number back at 0, or the
    // program ended), never while the program may be moving them.
    void expectFilesOf(int conn, const std::string& name, std::size_t lost = 0) {
        const std::optional<e2e::SimEvent> open = openOf(conn);
        ASSERT_TRUE(open.has_value()) << "connection " << conn << " never opened";
        ASSERT_EQ(open->fields.at("device"), name) << "connection " << conn;
        ASSERT_TRUE(waitForLog("close conn=" + std::to_string(conn) + " "))
            << "the server did not see connection " << conn << " end";
        if (!m_recorder->waitExit(0ms)) {
            ASSERT_TRUE(e2e::waitUntil(
                [&] {
                    return e2e::RecorderProcess::visibleTextStartingWith(m_window, L"0")
                        .has_value();
                },
                20s))
                << "connection " << conn << " was not saved";
        }
        const std::vector<reference::SignalFiles> saves = expectedFilesOf(conn, lost);
        ASSERT_FALSE(saves.empty() || saves[0][0].empty())
            << "connection " << conn << " delivered nothing";
        const reference::SignalFiles held = files();
        if (std::find(saves.begin(), saves.end(), held) != saves.end()) return;
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(held[n].size(), saves[0][n].size())
                << "connection " << conn << ", file " << n;
            EXPECT_TRUE(held[n] == saves[0][n]) << "connection " << conn << ", file " << n;
        }
    }

    // What lies in the program's folder besides what was put there.
    std::vector<std::string> leftInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            const bool put =
                std::find(m_shipped.begin(), m_shipped.end(), name) != m_shipped.end() ||
                name == kStubs[0] || name == kStubs[1];
            if (!put) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The folder of the program's folder (which holds its output too).
    virtual fs::path programsFolder() const { return m_documents.path(); }
    fs::path folder() const { return programsFolder() / "program"; }
    fs::path log() const { return m_scratch.path() / "log"; }

    reference::ScratchFolder m_scratch{"win32-e2e"};
    reference::ScratchFolder m_documents{"win32-e2e", documentsFolder()};
    std::vector<std::string> m_shipped;
    // The server outlives the program, which asks it until it ends.
    std::optional<test_support::DeviceServerProcess> m_server;
    std::optional<e2e::RecorderProcess> m_recorder;
    HWND m_window = nullptr;
};

TEST_F(WindowsProgram, SavesANumberedAndAnUnnumberedDeviceAtTheirUnplugs) {
    // Times from the stubs' first question, which comes with the program's
    // first look for devices.
    start(device("numbered", "1", 65, "plug 0 3\n", 21) +
          device("unnumbered", "none", 33, "plug 4 6\n", 22));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "numbered");
    ASSERT_TRUE(waitForLog("read-fail conn=2"));
    expectFilesOf(2, "unnumbered");

    const reference::SignalFiles saved = files();
    EXPECT_EQ(m_recorder->waitForMessageBox(0ms), nullptr) << "a warning outside the temporary "
                                                              "folder";
    EXPECT_EQ(closeAndWait(), 0u);
    EXPECT_TRUE(files() == saved) << "closing with no device open saves nothing";
    EXPECT_FALSE(logSays("warning")) << "the server saw the device misused";
}

// Windows' zip view starts a program from a folder inside the user's
// temporary folder, where a recording would later be deleted with it: the
// program says so, in Turkish, and records all the same behind the warning.
class ProgramInTemporaryFolder : public WindowsProgram {
  protected:
    fs::path programsFolder() const override { return m_scratch.path(); }
};

TEST_F(ProgramInTemporaryFolder, WarnsThatTheRecordingWouldBeLostAndRecordsAllTheSame) {
    start(device("numbered", "1", 65, "plug 0 3\n", 29));
    HWND box = m_recorder->waitForMessageBox(30s);
    ASSERT_NE(box, nullptr) << "no warning; standard error: " << m_recorder->standardError();
    EXPECT_TRUE(e2e::RecorderProcess::visibleTextStartingWith(
                    box, L"Program geçici bir klasörden çalışıyor")
                    .has_value());
    EXPECT_NE(m_recorder->standardError().find("Program geçici bir klasörden çalışıyor"),
              std::string::npos);
    EXPECT_TRUE(IsWindowVisible(m_window)) << "the window did not stay";

    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "numbered");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(closeAndWait(), 0u);
}

// Both devices deliver 64 samples a report: numbered, the ID byte comes
// first; unnumbered, Windows puts a 0 first and hidapi takes it away. Either
// way the program sees 65 bytes, and the samples land in the same channels.
struct LayoutCase {
    const char* name;
    const char* id;
    int length;
};

class WindowsLayout : public WindowsProgram, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(WindowsLayout, ShowsTheReportLengthAndSavesEverySample) {
    start(device("box", GetParam().id, GetParam().length, "plug 0 3\n", 26));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "box");
    EXPECT_TRUE(e2e::RecorderProcess::visibleTextStartingWith(m_window, L"65").has_value())
        << "the window does not show the report's length";
    EXPECT_EQ(closeAndWait(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowsLayout,
                         ::testing::Values(LayoutCase{"Numbered65", "1", 65},
                                           LayoutCase{"Unnumbered64", "none", 65}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowsProgram, ComesBackAfterAReplugAndSavesWhileStreamingAtTheClose) {
    start(device("numbered", "1", 65, "plug 0 3\nplug 3.5 -\n", 23));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "numbered");
    ASSERT_TRUE(e2e::waitUntil([&] { return reportsOf(2) >= 200; }, 30s)) << "no replug seen";

    EXPECT_EQ(closeAndWait(), 0u);
    expectFilesOf(2, "numbered", kLostAtAClose);
    EXPECT_FALSE(logSays("warning")) << "the server saw the device misused";
}

// The device trace, asked for as docs/real-device-check.md asks a user to:
// the variable set in the console the program is started from. A program
// started by a double-click has no console, so the lines go into a file
// beside the signal files. Windows hands the program no descriptor: the
// trace shows the one rebuilt from Windows' caps.
class TracedProgram : public WindowsProgram {
  protected:
    void SetUp() override {
        SetEnvironmentVariableW(L"CALLERID_DEVICE_TRACE", L"1");
        WindowsProgram::SetUp();
    }
    void TearDown() override { SetEnvironmentVariableW(L"CALLERID_DEVICE_TRACE", nullptr); }

    // The trace's lines that hold every one of the texts.
    std::vector<std::string> traceLines(std::initializer_list<std::string> texts) const {
        std::vector<std::string> found;
        std::istringstream in(e2e::readFile(folder() / "callerid-device-trace.txt"));
        std::string line;
        while (std::getline(in, line)) {
            const bool all = std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
                return line.find(t) != std::string::npos;
            });
            if (all) found.push_back(line);
        }
        return found;
    }
    bool traceSays(std::initializer_list<std::string> texts) const {
        return !traceLines(texts).empty();
    }

    // The trace of a device that streamed and was unplugged, its files saved.
    void expectTraceOf(const std::string& name, const std::string& descriptor,
                       const std::string& report, int rate, const std::string& length) {
        const std::string trace = e2e::readFile(folder() / "callerid-device-trace.txt");
        EXPECT_TRUE(traceSays({"chosen \"", name, "\": opened to record"})) << trace;
        EXPECT_TRUE(traceSays({"descriptor \"", name, "rebuilt from Windows' input capabilities"}))
            << trace;
        EXPECT_TRUE(traceSays({"descriptor \"", name, "\" hex: " + descriptor})) << trace;
        const auto reports = traceLines({" s: report ", name});
        EXPECT_EQ(reports.size(), 20u) << trace;
        for (const std::string& line : reports) EXPECT_TRUE(line.ends_with(report)) << line;
        // A rate line near the device's: a loaded machine, and Wine, where
        // every read goes through its server, slow the reads, not by half.
        int nearRate = 0;
        for (const std::string& line : traceLines({" s: rate \"", name, length})) {
            const int told = std::stoi(line.substr(line.find("\": ") + 3));
            if (told >= rate / 2 && told <= rate * 11 / 10) ++nearRate;
        }
        EXPECT_GE(nearRate, 1) << trace;
        // At an unplug the program gets every report the server logged.
        EXPECT_TRUE(traceSays({"closed \"", name, "after " + std::to_string(reportsOf(1)) + " "}))
            << trace;
        EXPECT_TRUE(traceSays({"save: saved the four files in "})) << trace;
    }
};

TEST_F(TracedProgram, NamesTheDeviceItsReportsAndTheRateInAFileBesideTheFiles) {
    start(
        "device keyboard\npath \"sim/keyboard\"\nproduct \"USB Keyboard\"\n"
        "manufacturer \"Acme\"\nvid 0x046d\npid 0xc31c\nusage-page 0x0001\n"
        "report-id none\nreport-length 9\nplug 0 -\nrate 10\nsignal synthetic 3\n" +
        device("numbered", "1", 65, "plug 0 5\n", 31));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "numbered");
    EXPECT_EQ(closeAndWait(), 0u);
    EXPECT_TRUE(traceSays({"seen \"", "keyboard\" vid 0x046d pid 0xc31c usage-page 0x0001"}));
    EXPECT_TRUE(traceSays({"verdict \"", "keyboard\": passed over: its product string is not"}));
    EXPECT_FALSE(traceSays({"chosen \"", "keyboard"}));
    EXPECT_TRUE(traceSays({"seen \"", "numbered\" vid 0x0403 pid 0xbc07 usage-page 0xff00"}));
    // Report ID 1, 64 data bytes in a two-byte count (0x0040).
    expectTraceOf("numbered", "06 00 ff 09 01 a1 01 85 01 75 08 96 40 00 09 01 81 02 c0",
                  "id 1, 65 bytes", 450, "65 bytes per report");
}

// A box's trace, written on Linux, made a device of the simulated stack:
// its usage page, its report ID and length, its rate.
TEST_F(TracedProgram, RecordsADeviceMadeFromABoxsTrace) {
    fs::copy_file(fs::path(E2E_TEST_DATA) / "device-trace-report2-300.txt",
                  m_scratch.path() / "box-trace.txt");
    start(
        "device box\npath \"sim/box\"\ntrace \"box-trace.txt\"\nplug 0 5\n"
        "signal synthetic 5\n");
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "box");
    EXPECT_EQ(closeAndWait(), 0u);
    EXPECT_TRUE(traceSays({"seen \"", "box\" vid 0x0403 pid 0xbc07 usage-page 0xff01",
                           "product \"Veriviz - Caller ID Device\""}));
    // Report ID 2, 32 data bytes.
    expectTraceOf("box", "06 00 ff 09 01 a1 01 85 02 75 08 96 20 00 09 01 81 02 c0",
                  "id 2, 33 bytes", 300, "33 bytes per report");
}

// The first supported device listed refuses to open (no rights, say): the
// next one is recorded all the same, and the refusal told of once.
TEST_F(WindowsProgram, AnUnopenableFirstDeviceDoesNotKeepTheNextFromBeingRecorded) {
    start(device("refusing", "1", 65, "plug 0 -\n", 27, "open-fail always") +
          device("working", "1", 65, "plug 0 3\n", 28));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));
    expectFilesOf(1, "working");
    EXPECT_TRUE(logSays("open-fail device=refusing"));
    EXPECT_EQ(closeAndWait(), 0u);

    const std::string err = m_recorder->standardError();
    const auto told = err.find("sim/refusing");
    ASSERT_NE(told, std::string::npos) << "the refused device was not reported: " << err;
    EXPECT_NE(err.find("permission denied", told), std::string::npos) << err;
    EXPECT_EQ(err.find("sim/refusing", told + 1), std::string::npos) << "reported twice:\n" << err;
}

TEST_F(WindowsProgram, ASaveThatCannotCompleteKeepsTheOldFilesAndEndsWithStatus1) {
    fs::create_directory(folder() / "sinyal1.dat");
    for (const char* name : {"sinyal0.dat", "sinyal2.dat", "sinyal3.dat"}) {
        std::ofstream(folder() / name, std::ios::binary) << "an earlier recording";
    }
    start(device("numbered", "1", 65, "plug 0 3\nplug 3.5 -\n", 24));
    ASSERT_TRUE(waitForLog("read-fail conn=1"));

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

// A screen at 150 %: the prefix's LogPixels at 144, which a program reads
// as it starts. Only while the program starts, and back to Wine's 96 after:
// the test runs alone (RUN_SERIAL), so no other program of the run sees it.
class ScreenAt144Dpi {
  public:
    ScreenAt144Dpi() {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &m_key, nullptr);
        const DWORD dpi = 144;
        RegSetValueExW(m_key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof dpi);
    }
    ~ScreenAt144Dpi() {
        RegDeleteValueW(m_key, L"LogPixels");
        RegCloseKey(m_key);
    }
    ScreenAt144Dpi(const ScreenAt144Dpi&) = delete;
    ScreenAt144Dpi& operator=(const ScreenAt144Dpi&) = delete;

  private:
    HKEY m_key = nullptr;
};

struct Shown {
    std::wstring text;
    RECT place;  // in the window's client area
};

// The visible static texts of a window of another process.
std::vector<Shown> shownTexts(HWND window) {
    std::pair<HWND, std::vector<Shown>> search{window, {}};
    EnumChildWindows(
        window,
        [](HWND control, LPARAM data) -> BOOL {
            auto* found = reinterpret_cast<std::pair<HWND, std::vector<Shown>>*>(data);
            wchar_t name[32] = {};
            GetClassNameW(control, name, 32);
            if (!IsWindowVisible(control) || std::wstring(name) != L"Static") return TRUE;
            wchar_t text[1024] = {};
            SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text),
                                SMTO_BLOCK, 2000, nullptr);
            RECT place{};
            GetWindowRect(control, &place);
            MapWindowPoints(nullptr, found->first, reinterpret_cast<POINT*>(&place), 2);
            found->second.push_back({text, place});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.second;
}

SIZE extentIn(HFONT font, const std::wstring& text) {
    SIZE size{};
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return size;
}

// The manifest built into a program.
std::string manifestOf(const fs::path& program) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return {};
    std::string manifest;
    if (HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST)) {
        if (HGLOBAL data = LoadResource(module, found)) {
            manifest.assign(static_cast<const char*>(LockResource(data)),
                            SizeofResource(module, found));
        }
    }
    FreeLibrary(module);
    return manifest;
}

class HighDpi : public WindowsProgram {};

// Wine makes every program aware of each monitor's DPI on its own: only the
// manifest can tell Windows that the program is.
TEST_F(HighDpi, TheProgramDeclaresItselfAwareOfEachMonitorsDpi) {
    const std::string manifest = manifestOf(folder() / "callerid-recorder.exe");
    EXPECT_NE(manifest.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                            "WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>"),
              std::string::npos)
        << manifest;
    // Windows before 10, 1607 reads only this one.
    EXPECT_NE(manifest.find("<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/"
                            "WindowsSettings\">true/pm</dpiAware>"),
              std::string::npos)
        << manifest;
}

TEST_F(HighDpi, EverySizeScalesByOneAndAHalfAndEveryLabelFitsItsText) {
    {
        const ScreenAt144Dpi screen;
        start(device("box", "1", 65, "plug 0 -\n", 30));
    }
    // Label6 shows the reports' length once they come.
    std::vector<Shown> shown;
    const auto label6 = [&] {
        return std::find_if(shown.begin(), shown.end(),
                            [](const Shown& s) { return s.text == L"65"; });
    };
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            shown = shownTexts(m_window);
            return label6() != shown.end();
        },
        30s));

    // The design's outer box, 544 by 230 at 187, 248, times 1.5.
    RECT outer{};
    GetWindowRect(m_window, &outer);
    EXPECT_EQ(outer.left, 281);
    EXPECT_EQ(outer.top, 372);
    EXPECT_EQ(outer.right - outer.left, 816);
    EXPECT_EQ(outer.bottom - outer.top, 345);

    // Each label where the design puts it, times 1.5, in fonts of 11 and 24
    // pixels times 1.5 (16.5 rounded up), and as wide as its text in them.
    const std::wstring texts = ui::win32::Widen(
        std::string(ui::design::kLabel1.text) + ui::design::kLabel2.text +
        ui::design::kLabel3.text + ui::design::kLabel4.text + ui::design::kLabel5.text);
    const HFONT font = ui::win32::MakeDialogFont(17, texts);
    const HFONT bigFont = ui::win32::MakeDialogFont(36, texts);
    struct Expected {
        const ui::design::LabelDesign* design;
        POINT at;
    };
    const Expected labels[] = {{&ui::design::kLabel1, {12, 60}},
                               {&ui::design::kLabel3, {12, 96}},
                               {&ui::design::kLabel4, {108, 144}},
                               {&ui::design::kLabel5, {108, 204}}};
    for (const Expected& label : labels) {
        const std::wstring text = ui::win32::Widen(label.design->text);
        const auto it = std::find_if(shown.begin(), shown.end(),
                                     [&](const Shown& s) { return s.text == text; });
        ASSERT_NE(it, shown.end()) << label.design->name;
        const SIZE extent = extentIn(font, text);
        EXPECT_EQ(it->place.left, label.at.x) << label.design->name;
        EXPECT_EQ(it->place.top, label.at.y) << label.design->name;
        EXPECT_EQ(it->place.right - it->place.left, extent.cx) << label.design->name;
        EXPECT_EQ(it->place.bottom - it->place.top, extent.cy) << label.design->name;
    }
    const auto number = std::find_if(shown.begin(), shown.end(), [](const Shown& s) {
        return s.place.left == 624 && s.place.top == 132;
    });
    ASSERT_NE(number, shown.end()) << "Label2 is not at 624, 132";
    const SIZE numberExtent = extentIn(bigFont, number->text);
    EXPECT_GE(number->place.right - number->place.left, numberExtent.cx);
    EXPECT_GE(number->place.bottom - number->place.top, numberExtent.cy);
    // Label6: 37 by 13 at 163, 136, times 1.5, and its text fits.
    const RECT length = label6()->place;
    const SIZE lengthExtent = extentIn(font, L"65");
    EXPECT_EQ(length.left, 245);
    EXPECT_EQ(length.top, 204);
    EXPECT_EQ(length.right - length.left, 56);
    EXPECT_GE(length.bottom - length.top, 20);
    EXPECT_GE(length.right - length.left, lengthExtent.cx);
    EXPECT_GE(length.bottom - length.top, lengthExtent.cy);
    DeleteObject(font);
    DeleteObject(bigFont);

    EXPECT_EQ(closeAndWait(), 0u);
}

}  // namespace
