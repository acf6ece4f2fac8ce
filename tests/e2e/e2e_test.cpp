// The shipped recorder, end to end: the real binary under its own Xvfb, with
// the simulated devices of libhidsim in front of hidapi. The expected signal
// files are worked out by RecorderModel from the reports the simulator logged
// as delivered, and compared byte for byte with what the recorder wrote.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/supported_device.h"
#include "recorder_run.h"
#include "sim_log.h"
#include "tests/support/recorder_model.h"
#include "x11_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

using reference::RecorderModel;
using reference::SignalFiles;

const char* const kTitle = "Ravdok CallerID Cihazlar için sorun kaydedici";
const char* const kSaveFailed = "Sinyal dosyaları kaydedilemedi: ";
const char* const kFileNames[4] = {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};

// One simulated device as a scenario block; the defaults are the supported device.
struct Device {
    std::string name = "ravdok";
    std::string path = "sim/hidraw0";
    std::string product{device::supported::kNames[0]};
    std::string manufacturer{device::supported::kManufacturer};
    unsigned vid = device::supported::kVendorId;
    unsigned pid = device::supported::kProductId;
    int reportId = 1;  // 0 = unnumbered
    int reportLength = 65;
    int rate = 450;
    std::string plug = "plug 0 -";
    std::string extra;  // further scenario lines
    std::string signal = "signal synthetic 11";

    std::string scenario() const {
        std::ostringstream s;
        s << "device " << name << "\n"
          << "path \"" << path << "\"\n"
          << "product \"" << product << "\"\n"
          << "manufacturer \"" << manufacturer << "\"\n"
          << "vid " << vid << "\npid " << pid << "\n"
          << "report-id " << (reportId ? std::to_string(reportId) : "none") << "\n"
          << "report-length " << reportLength << "\n"
          << "rate " << rate << "\n"
          << plug << "\n"
          << signal << "\n"
          << extra << "\n";
        return s.str();
    }
};

Device with(std::function<void(Device&)> change) {
    Device d;
    change(d);
    return d;
}

// The files the recorder leaves when each connection's end saved what it had.
std::optional<SignalFiles> lastSave(const std::vector<SimConnection>& conns) {
    RecorderModel model;
    std::optional<SignalFiles> last;
    for (const auto& c : conns) {
        model.reports(c.bytes, c.reportLength);
        if (auto files = model.save()) last = std::move(files);
    }
    return last;
}

std::string describe(const std::vector<std::uint8_t>& actual,
                     const std::vector<std::uint8_t>& expected) {
    std::ostringstream s;
    s << actual.size() << " bytes where " << expected.size() << " were expected";
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    if (diff.first != actual.end() && diff.second != expected.end())
        s << "; first difference at offset " << (diff.first - actual.begin()) << ": "
          << int(*diff.first) << " instead of " << int(*diff.second);
    return s.str();
}

class Recorder : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '-');
        m_dir =
            fs::temp_directory_path() / ("callerid-e2e-" + name + "-" + std::to_string(::getpid()));
        makeRunFolder(m_dir);
        m_xvfb.emplace(m_dir);
    }

    void TearDown() override {
        if (m_recorder && m_recorder->running())
            ADD_FAILURE() << "the recorder was still running at the end of the test; killed";
        m_recorder.reset();
        m_xvfb.reset();
        if (HasFailure()) {
            std::cout << "---- recorder stderr\n"
                      << readFile(m_dir / "recorder.err") << "---- simulator events\n";
            const auto events = readFile(m_dir / "log" / "events.log");
            std::cout << events.substr(events.size() > 6000 ? events.size() - 6000 : 0)
                      << "---- kept in " << m_dir.string() << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }

    void start(const std::string& scenario) {
        std::ofstream(m_dir / "scenario") << scenario;
        auto env = recorderEnvironment(m_dir, m_xvfb->display());
        for (const auto& [variable, value] : m_environmentChanges) {
            if (value) {
                env[variable] = *value;
            } else {
                env.erase(variable);
            }
        }
        m_recorder.emplace(std::vector<std::string>{E2E_RECORDER}, env, m_dir / "work",
                           m_dir / "recorder.out", m_dir / "recorder.err");
        x11tools::Display display(m_xvfb->display());
        m_window = display.waitForWindow(kTitle, 30s);
        ASSERT_TRUE(m_window) << "no window titled \"" << kTitle << "\" within 30 s";
    }

    void closeWindow() {
        x11tools::Display display(m_xvfb->display());
        ASSERT_TRUE(display.requestClose(*m_window)) << "the window does not take WM_DELETE_WINDOW";
    }

    void expectCleanExit() {
        const auto status = m_recorder->waitExit(20s);
        ASSERT_TRUE(status) << "the recorder did not end within 20 s";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "wait status " << *status
            << (WIFSIGNALED(*status)
                    ? " (killed by signal " + std::to_string(WTERMSIG(*status)) + ")"
                    : "");
    }

    std::vector<SimEvent> events() const { return readSimEvents(m_dir / "log"); }
    std::vector<SimConnection> connections() const { return readSimConnections(m_dir / "log"); }

    bool hasEvent(const std::string& name, int conn = 0) const {
        for (const auto& e : events())
            if (e.name == name && (conn == 0 || e.number("conn") == conn)) return true;
        return false;
    }

    int countEvents(const std::string& name) const {
        const auto all = events();
        return static_cast<int>(std::count_if(all.begin(), all.end(),
                                              [&](const SimEvent& e) { return e.name == name; }));
    }

    // Waits until a connection numbered at least `conn` got `reports` reports.
    bool waitForReports(int conn, std::size_t reports, std::chrono::milliseconds timeout) const {
        return waitUntil(
            [&] {
                for (const auto& [number, count] : readSimReportCounts(m_dir / "log"))
                    if (number >= conn && count >= reports) return true;
                return false;
            },
            timeout);
    }

    fs::path work(const std::string& name) const { return m_dir / "work" / name; }

    // Whether the files hold what the connections delivered: each one's end
    // saved (lastSave), or, with savedOnce, all of them in one save. Names a
    // report that was read from the device and never reached the files.
    testing::AssertionResult filesHoldAllDelivered(const std::vector<SimConnection>& conns,
                                                   bool savedOnce = false) const {
        const auto model = [&](const std::vector<SimConnection>& delivered) {
            if (!savedOnce) return lastSave(delivered);
            RecorderModel m;
            for (const auto& c : delivered) m.reports(c.bytes, c.reportLength);
            return m.save();
        };
        const auto expected = model(conns);
        if (!expected) return testing::AssertionFailure() << "no report reached the recorder";
        auto result = filesAre(*expected);
        if (result || conns.empty() || conns.back().reportCount() == 0) return result;
        auto shorter = conns;
        shorter.back().bytes.resize(shorter.back().bytes.size() - shorter.back().reportLength);
        if (const auto withoutLast = model(shorter); withoutLast && filesAre(*withoutLast))
            return testing::AssertionFailure()
                   << "the last report the device delivered on connection " << conns.back().conn
                   << " is missing from the files (read, then dropped at the close?)";
        return result;
    }

    testing::AssertionResult filesAre(const SignalFiles& expected) const {
        for (int c = 0; c < 4; ++c) {
            const fs::path file = work(kFileNames[c]);
            if (!fs::is_regular_file(file))
                return testing::AssertionFailure() << kFileNames[c] << " is missing";
            const std::string text = readFile(file);
            const std::vector<std::uint8_t> actual(text.begin(), text.end());
            if (actual != expected[c])
                return testing::AssertionFailure()
                       << kFileNames[c] << ": " << describe(actual, expected[c]);
        }
        return testing::AssertionSuccess();
    }

    std::set<std::string> workEntries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_dir / "work"))
            names.insert(e.path().filename().string());
        return names;
    }

    void expectNoSimulatorWarnings() const {
        for (const auto& e : events())
            EXPECT_NE(e.name, "warning") << "the recorder misused hidapi: " << e.text;
    }

    std::string recorderStderr() const { return readFile(m_dir / "recorder.err"); }

    // Set before start: variables to set (or, with nullopt, to remove) after
    // the usual ones.
    std::map<std::string, std::optional<std::string>> m_environmentChanges;
    fs::path m_dir;
    std::optional<Xvfb> m_xvfb;
    std::optional<Process> m_recorder;
    std::optional<unsigned long> m_window;
};

// ------------------------------------------------------------------------
// A connection ends (unplugged, or its read fails) and the recorder saves;
// the device comes back, streams, and closing the window saves again.

struct SessionCase {
    const char* name;
    Device device;
    int minTrimsBeforeFirstSave = 0;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

class Session : public Recorder, public testing::WithParamInterface<SessionCase> {};

TEST_P(Session, EachEndOfAConnectionSavesWhatItDelivered) {
    const SessionCase& c = GetParam();
    if (c.device.signal.find("signal file") != std::string::npos) {
        // A sawtooth of period 1000 over the full range: many samples stay raw.
        std::ofstream out(m_dir / "signal.bin", std::ios::binary);
        for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i * 37 % 256));
    }
    ASSERT_NO_FATAL_FAILURE(start(c.device.scenario()));

    // First save: the first connection ends when the device is unplugged;
    // the device comes back a second later, so for that second the files
    // hold what the first connection delivered.
    ASSERT_TRUE(waitUntil([&] { return hasEvent("read-fail", 1); }, 30s))
        << "the first connection never ended";
    const auto firstConnection = connections().at(0);
    const auto firstSave = lastSave({firstConnection});
    ASSERT_TRUE(firstSave) << "no report reached the recorder";
    waitUntil([&] { return bool(filesAre(*firstSave)); }, 15s);
    ASSERT_TRUE(filesAre(*firstSave));
    if (c.minTrimsBeforeFirstSave > 0) {
        RecorderModel model;
        model.reports(firstConnection.bytes, firstConnection.reportLength);
        EXPECT_GE(model.trims(), c.minTrimsBeforeFirstSave);
        for (int ch = 0; ch < 4; ++ch) {
            EXPECT_GE((*firstSave)[ch].size(), 429000u);
            EXPECT_LE((*firstSave)[ch].size(), 436149u);
        }
    }

    // Second save: a later connection streams, then the window closes.
    ASSERT_TRUE(waitForReports(2, 100, 30s)) << "no second connection delivered 100 reports";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    const auto conns = connections();
    EXPECT_TRUE(filesHoldAllDelivered(conns));
    const auto finalSave = lastSave(conns);
    ASSERT_TRUE(finalSave);
    EXPECT_NE(*finalSave, *firstSave);

    for (std::size_t k = 0; k + 1 < conns.size(); ++k)
        EXPECT_GT(conns[k].reportCount(), 0u)
            << "connection " << conns[k].conn << " was opened and closed unused";
    for (const auto& k : conns) {
        EXPECT_TRUE(k.closed) << "connection " << k.conn << " was never closed";
        EXPECT_EQ(k.dropped.value_or(-1), 0) << "the reader fell behind on connection " << k.conn;
    }
    expectNoSimulatorWarnings();
    EXPECT_EQ(workEntries(),
              (std::set<std::string>{kFileNames[0], kFileNames[1], kFileNames[2], kFileNames[3]}));
}

const std::string kUnplugAndBack = "plug 0 2\nplug 3 -";

INSTANTIATE_TEST_SUITE_P(
    Table, Session,
    testing::Values(SessionCase{"Numbered65BytesAt450",
                                with([](Device& d) { d.plug = kUnplugAndBack; })},
                    // hidapi gives 64 bytes without an ID: the recorder must put the 0 first.
                    SessionCase{"Unnumbered65BytesAt450", with([](Device& d) {
                                    d.reportId = 0;
                                    d.plug = kUnplugAndBack;
                                })},
                    // 63 sample bytes: channel 3 gets one byte less per report, and the
                    // next report starts again at channel 0.
                    SessionCase{"Numbered64BytesOddSplit", with([](Device& d) {
                                    d.reportLength = 64;
                                    d.plug = kUnplugAndBack;
                                })},
                    // Two sample bytes: channels 2 and 3 stay empty and give empty files.
                    SessionCase{"ThreeByteReports", with([](Device& d) {
                                    d.reportLength = 3;
                                    d.plug = kUnplugAndBack;
                                })},
                    SessionCase{"SignalFromFile", with([](Device& d) {
                                    d.signal = "signal file \"signal.bin\"";
                                    d.plug = kUnplugAndBack;
                                })},
                    // Opened, never healthy, so every pass rescans while it streams:
                    // the rescans must not hold up the reader.
                    SessionCase{"OtherManufacturerStillRecorded", with([](Device& d) {
                                    d.manufacturer = "Acme";
                                    d.plug = kUnplugAndBack;
                                })},
                    // As hidapi 0.13 lists a device with several top-level collections.
                    SessionCase{"ListedTwiceOpenedOnce", with([](Device& d) {
                                    d.extra = "listed 2";
                                    d.plug = kUnplugAndBack;
                                })},
                    // 30000 reports a second for about three seconds: some hundred
                    // trims of each channel before the first save. Nothing is dropped
                    // while the reader catches up, so a slow build still gets them all.
                    SessionCase{"LongStreamManyTrims", with([](Device& d) {
                                    d.rate = 30000;
                                    d.plug = "plug 0 4\nplug 5 -";
                                    d.extra = "queue unbounded";
                                }),
                                50}),
    [](const testing::TestParamInfo<SessionCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------
// Devices the recorder must not take: nothing opened, no files.

struct RejectedCase {
    const char* name;
    Device device;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class Rejected : public Recorder, public testing::WithParamInterface<RejectedCase> {};

TEST_P(Rejected, NeverOpenedAndNothingSaved) {
    ASSERT_NO_FATAL_FAILURE(start(GetParam().device.scenario()));
    ASSERT_TRUE(waitUntil([&] { return countEvents("enumerate") >= 3; }, 15s))
        << "fewer than three device scans";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    EXPECT_EQ(countEvents("open"), 0);
    EXPECT_EQ(countEvents("open-fail"), 0);
    EXPECT_EQ(workEntries(), std::set<std::string>{});
    expectNoSimulatorWarnings();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Rejected,
    testing::Values(RejectedCase{"OtherProductId", with([](Device& d) { d.pid = 0xBC08; })},
                    RejectedCase{"OtherVendorId", with([](Device& d) {
                                     d.product = "Veriviz - Caller ID Device";
                                     d.vid = 0x0404;
                                 })},
                    RejectedCase{"NameInOtherCase",
                                 with([](Device& d) { d.product = "ravdok - caller id device"; })},
                    RejectedCase{"NameWithTrailingSpace",
                                 with([](Device& d) { d.product = "Ravdok - Caller ID Device "; })},
                    RejectedCase{"NameWithDoubleSpace", with([](Device& d) {
                                     d.product = "Veriviz -  Caller ID Device";
                                 })},
                    RejectedCase{"OtherName",
                                 with([](Device& d) { d.product = "Caller ID Device"; })},
                    RejectedCase{"EmptyProductString", with([](Device& d) { d.product = ""; })}),
    [](const testing::TestParamInfo<RejectedCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------

TEST_F(Recorder, OpenFailureIsRetriedEachPass) {
    ASSERT_NO_FATAL_FAILURE(start(with([](Device& d) { d.extra = "open-fail 3"; }).scenario()));
    ASSERT_TRUE(waitForReports(1, 100, 30s)) << "never opened after three refused opens";
    std::vector<double> attempts;
    for (const auto& e : events())
        if (e.name == "open-fail" || e.name == "open") attempts.push_back(e.seconds);
    ASSERT_EQ(attempts.size(), 4u) << "three refusals, then one open";
    for (std::size_t k = 1; k < attempts.size(); ++k) {
        EXPECT_GE(attempts[k] - attempts[k - 1], 0.3) << "attempt " << k + 1;
        EXPECT_LE(attempts[k] - attempts[k - 1], 1.5)
            << "attempt " << k + 1 << " waited for more than a pass";
    }
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    EXPECT_TRUE(filesHoldAllDelivered(connections()));

    // The refusal is told once, not at every pass.
    std::istringstream err(recorderStderr());
    std::multiset<std::string> lines;
    for (std::string line; std::getline(err, line);)
        if (std::any_of(line.begin(), line.end(),
                        [](unsigned char ch) { return std::isalpha(ch); }))
            lines.insert(line);  // rulers such as a sanitizer's summary's are not messages
    EXPECT_FALSE(lines.empty()) << "the refused opens were not reported";
    for (const auto& line : lines) EXPECT_EQ(lines.count(line), 1u) << "repeated: " << line;
    expectNoSimulatorWarnings();
}

// A box this process may not open (no rights, say) is listed before a
// working one: the working one is still recorded, the other told of once.
TEST_F(Recorder, AnUnopenableDeviceDoesNotKeepTheNextFromBeingRecorded) {
    const Device refused = with([](Device& d) {
        d.name = "refused";
        d.extra = "open-fail always";
    });
    const Device working = with([](Device& d) {
        d.name = "working";
        d.path = "sim/hidraw1";
    });
    ASSERT_NO_FATAL_FAILURE(start(refused.scenario() + working.scenario()));
    ASSERT_TRUE(waitForReports(1, 300, 30s)) << "the second device was never recorded";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    EXPECT_TRUE(filesHoldAllDelivered(connections()));

    const std::string err = recorderStderr();
    const auto told = err.find(refused.path);
    EXPECT_NE(told, std::string::npos) << "the refused device was not reported";
    EXPECT_EQ(err.find(refused.path, told + 1), std::string::npos) << "reported twice:\n" << err;
    expectNoSimulatorWarnings();
}

// ------------------------------------------------------------------------
// The window stays above the others on the X server in every kind of
// session. On Wayland that takes XWayland: Qt's Wayland backend cannot keep
// a window on top, and here (no compositor at the dummy WAYLAND_DISPLAY)
// would not start at all.

struct SessionKindCase {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
};

class SessionKind : public Recorder, public testing::WithParamInterface<SessionKindCase> {};

TEST_P(SessionKind, WindowIsMappedOnTheXServerAndKeptAbove) {
    m_environmentChanges = GetParam().environment;
    ASSERT_NO_FATAL_FAILURE(start(Device{}.scenario()));
    x11tools::Display display(m_xvfb->display());
    const auto state = display.netWmState(*m_window);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end())
        << "the window's _NET_WM_STATE lacks _NET_WM_STATE_ABOVE";
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    // Qt falls back to X11 by itself when its Wayland backend is missing or
    // finds no compositor, so the window alone would not tell; but it says
    // so on stderr ("Could not find the Qt platform plugin "wayland"",
    // "Failed to create wl_display"). Started on X11 from the outset, it
    // never tries Wayland.
    EXPECT_EQ(recorderStderr().find("wayland"), std::string::npos)
        << "Qt tried its Wayland backend:\n"
        << recorderStderr();
}

INSTANTIATE_TEST_SUITE_P(Table, SessionKind,
                         testing::Values(
                             // GNOME on Wayland: WAYLAND_DISPLAY and XWayland's DISPLAY both set,
                             // no platform chosen.
                             SessionKindCase{"WaylandWithXWayland",
                                             {{"QT_QPA_PLATFORM", std::nullopt},
                                              {"WAYLAND_DISPLAY", "callerid-e2e-no-compositor"},
                                              {"XDG_SESSION_TYPE", "wayland"},
                                              {"XDG_CURRENT_DESKTOP", "GNOME"}}},
                             SessionKindCase{"X11",
                                             {{"QT_QPA_PLATFORM", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt},
                                              {"XDG_SESSION_TYPE", "x11"}}}),
                         [](const testing::TestParamInfo<SessionKindCase>& info) {
                             return info.param.name;
                         });

// ------------------------------------------------------------------------
// Ending the program while the device streams saves the last minute.

struct EndCase {
    const char* name;
    int signal;  // 0 = WM_DELETE_WINDOW
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class End : public Recorder, public testing::WithParamInterface<EndCase> {};

TEST_P(End, WhileStreamingSavesEverythingDelivered) {
    ASSERT_NO_FATAL_FAILURE(start(Device{}.scenario()));
    ASSERT_TRUE(waitForReports(1, 300, 30s));
    if (GetParam().signal == 0)
        ASSERT_NO_FATAL_FAILURE(closeWindow());
    else
        m_recorder->signal(GetParam().signal);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());
    const auto conns = connections();
    ASSERT_EQ(conns.size(), 1u);
    // The watcher's first check comes 500 ms after it starts, which is after
    // the program's hid_init (the simulator's time zero).
    for (const auto& e : events())
        if (e.name == "open") {
            EXPECT_GE(e.seconds, 0.45) << "opened before the first 500 ms pause";
            EXPECT_LE(e.seconds, 2.5) << "took more than a few passes to open a present device";
        }
    EXPECT_TRUE(conns[0].closed) << "the device was not closed";
    EXPECT_EQ(conns[0].dropped.value_or(-1), 0);
    EXPECT_TRUE(filesHoldAllDelivered(conns));
    expectNoSimulatorWarnings();
}

INSTANTIATE_TEST_SUITE_P(Table, End,
                         testing::Values(EndCase{"WindowClosed", 0}, EndCase{"Sigterm", SIGTERM},
                                         EndCase{"Sigint", SIGINT}, EndCase{"Sighup", SIGHUP}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                             return info.param.name;
                         });

// ------------------------------------------------------------------------

TEST_F(Recorder, ASaveThatCannotCompleteChangesNoFileAndIsToldThenTheNextSaveHoldsBoth) {
    fs::create_directory(work("sinyal2.dat"));
    const std::string old = "an earlier recording";
    std::ofstream(work("sinyal0.dat"), std::ios::binary) << old;
    ASSERT_NO_FATAL_FAILURE(
        start(with([](Device& d) { d.plug = "plug 0 2\nplug 3 -"; }).scenario()));

    ASSERT_TRUE(waitUntil([&] { return hasEvent("read-fail", 1); }, 30s));
    ASSERT_TRUE(
        waitUntil([&] { return recorderStderr().find(kSaveFailed) != std::string::npos; }, 15s))
        << "the failed save was not told on stderr";
    const std::string err = recorderStderr();
    const std::string line = err.substr(
        err.find(kSaveFailed), err.find('\n', err.find(kSaveFailed)) - err.find(kSaveFailed));
    EXPECT_EQ(line.rfind(std::string(kSaveFailed) + "sinyal2.dat: ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string(kSaveFailed).size() + std::string("sinyal2.dat: ").size())
        << "no reason";
    EXPECT_EQ(readFile(work("sinyal0.dat")), old);
    EXPECT_TRUE(fs::is_directory(work("sinyal2.dat")));
    EXPECT_EQ(workEntries(), (std::set<std::string>{"sinyal0.dat", "sinyal2.dat"}))
        << "a file was left behind";

    fs::remove(work("sinyal2.dat"));
    ASSERT_TRUE(waitForReports(2, 100, 30s));
    ASSERT_NO_FATAL_FAILURE(closeWindow());
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());

    // The raw samples of the first connection were kept; the second
    // connection's follow them, and the whole is normalized once.
    const auto conns = connections();
    ASSERT_EQ(conns.size(), 2u);
    EXPECT_TRUE(filesHoldAllDelivered(conns, true));
    expectNoSimulatorWarnings();
}

}  // namespace
}  // namespace e2e
