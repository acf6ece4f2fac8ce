// The window under hostile conditions, in process on Qt's offscreen
// platform, against the simulated hidapi linked in place of the real one:
//  - its thread stalled for 2 s (busy, or a modal message box open) while
//    the device streams and goes away: the reports keep flowing into the
//    channels and the save happens while the thread is still stalled, with
//    nothing lost (the files against the model);
//  - a save that runs out of space (a small tmpfs in this process's own
//    mount namespace): the red line tells it, the old files stay, and the
//    next save holds everything once there is room.

#include <gtest/gtest.h>

#include "tests/ui/qt_test_application.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "device/hidapi_backend.h"
#include "hidsim.h"
#include "tests/e2e/sim_log.h"
#include "tests/support/environment.h"
#include "tests/support/private_mounts.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"
#include "ui/tform1.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kNames[4] = {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};

// Why this process has no mount namespace of its own, or empty when it has.
// Made before Qt starts any thread: unshare() refuses a process with several.
std::string g_noPrivateMounts;

class PrivateMounts : public ::testing::Environment {
  public:
    void SetUp() override {
        g_noPrivateMounts = test_support::MakePrivateMountNamespace(fs::temp_directory_path());
    }
};

const auto* const kMounts = ::testing::AddGlobalTestEnvironment(new PrivateMounts);
const auto* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ui_test::ApplicationEnvironment);

using ui_test::processUntil;

// Polls without the event loop: for use while the window's thread is stalled.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

reference::SignalFiles filesIn(const fs::path& folder) {
    reference::SignalFiles held;
    for (int n = 0; n < 4; ++n) held[n] = reference::ReadBytes(folder / kNames[n]);
    return held;
}

class HostileWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(log());
        fs::create_directories(work());
    }
    void TearDown() override {
        m_form.reset();
        m_backend.reset();
        if (m_mounted) ::umount2(work().c_str(), MNT_DETACH);
    }

    // Starts the simulator on `scenario` and opens the window over it.
    void open(const std::string& scenario) {
        std::ofstream(m_scratch.path() / "scenario") << scenario;
        test_support::setEnvironment("HIDSIM_SCENARIO", (m_scratch.path() / "scenario").string());
        test_support::setEnvironment("HIDSIM_LOG_DIR", log().string());
        ASSERT_EQ(hidsim_restart(), 0);
        m_backend = device::MakeHidapiBackend();
        m_form = std::make_unique<TForm1>(*m_backend, work(), 100ms);
        m_form->show();
    }

    std::size_t reportsOf(int conn) const {
        for (const auto& [number, count] : e2e::readSimReportCounts(log()))
            if (number == conn) return count;
        return 0;
    }

    std::optional<e2e::SimConnection> closed(int conn) const {
        for (auto& c : e2e::readSimConnections(log()))
            if (c.conn == conn && c.closed) return c;
        return std::nullopt;
    }

    fs::path log() const { return m_scratch.path() / "log"; }
    fs::path work() const { return m_scratch.path() / "work"; }

    reference::ScratchFolder m_scratch{"window-hostile"};
    std::unique_ptr<device::HidBackend> m_backend;
    std::unique_ptr<TForm1> m_form;
    bool m_mounted = false;
};

// ------------------------------------------------------------------------

// 2000 reports a second, while the device keeps at most 512 (a quarter of a
// second) for a reader that does not read: a reader that waited for the
// window through the 2 s stall would lose most of them. The queue is deeper
// than the kernel's 64 because the simulated device keeps time even while
// the whole machine is held up: a virtual machine's processors were seen
// to stand still for 35 to 50 ms at a time under heavy disk writes, longer
// than 64 reports last at this rate (32 ms), and reports were then dropped
// whatever the program did. Unplugged at 1.5 s, during the stall; back at
// 2.8 s.
const char* const kStreaming = R"(device ravdok
path "sim/hidraw0"
identity supported
report-id 1
report-length 65
rate 2000
queue 512
plug 0 1.5
plug 2.8 -
signal synthetic 21
)";

// How long the save may take: four files written and synced, which a disk
// busy with other writes can make last seconds.
constexpr auto kSaveTakesAtMost = 30s;

struct StallCase {
    const char* name;
    // Keeps the window's thread from its own work for about 2 s, calling
    // `during` at the end while it still does.
    std::function<void(TForm1&, const std::function<void()>& during)> stall;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stall : public HostileWindow, public ::testing::WithParamInterface<StallCase> {};

TEST_P(Stall, ReportsFlowAndTheSaveHappensWhileTheWindowsThreadIsStalled) {
    ASSERT_NO_FATAL_FAILURE(open(kStreaming));
    ASSERT_TRUE(processUntil([&] { return reportsOf(1) >= 100; }, 10s))
        << "the device was never read";

    std::size_t atStart = 0;
    bool stalled = false;
    bool checked = false;
    std::optional<e2e::SimConnection> first;
    reference::SignalFiles savedDuringStall;
    const auto during = [&] {
        // Still on the stalled thread (for as long as the save takes): the
        // first connection ended and was saved without it.
        pollUntil([&] { return closed(1).has_value(); }, kSaveTakesAtMost);
        first = closed(1);
        if (first) {
            reference::RecorderModel model;
            model.reports(first->bytes, first->reportLength);
            const auto expected = model.save();
            if (expected) pollUntil([&] { return filesIn(work()) == *expected; }, kSaveTakesAtMost);
        }
        savedDuringStall = filesIn(work());
        checked = true;
    };
    QMetaObject::invokeMethod(
        m_form.get(),
        [&] {
            atStart = reportsOf(1);
            stalled = true;
            GetParam().stall(*m_form, during);
            stalled = false;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(processUntil([&] { return checked && !stalled; }, 5s + 2 * kSaveTakesAtMost))
        << "the stall never ended";

    ASSERT_TRUE(first) << "the first connection did not end while the window's thread was stalled";
    EXPECT_EQ(first->dropped.value_or(-1), 0) << "the reader fell behind during the stall";
    reference::RecorderModel model;
    model.reports(first->bytes, first->reportLength);
    const auto expected = model.save();
    ASSERT_TRUE(expected);
    EXPECT_TRUE(savedDuringStall == *expected)
        << "the files saved during the stall are not what the device delivered: "
        << savedDuringStall[0].size() << " bytes in sinyal0.dat where " << (*expected)[0].size()
        << " were expected";
    const std::size_t delivered = first->reportCount() - atStart;
    const std::size_t saved = savedDuringStall[0].size() / 16 - atStart;
    std::cout << GetParam().name << ": during the stall the device delivered " << delivered
              << " reports; " << saved << " of them reached the saved files (connection 1: "
              << savedDuringStall[0].size() / 16 << " of " << first->reportCount() << ")\n";
    EXPECT_EQ(saved, delivered);
    EXPECT_GT(delivered, 500u) << "the stall was too short to tell";

    // The window catches up, the device comes back, and the close saves it.
    ASSERT_TRUE(processUntil([&] { return reportsOf(2) >= 200; }, 10s));
    m_form->close();
    const auto second = closed(2);
    ASSERT_TRUE(second) << "the close did not close the link";
    reference::RecorderModel next;
    next.reports(second->bytes, second->reportLength);
    EXPECT_TRUE(filesIn(work()) == next.save());
    EXPECT_FALSE(m_form->FinalSaveFailed());
}

INSTANTIATE_TEST_SUITE_P(
    Table, Stall,
    ::testing::Values(StallCase{"BusyThread",
                                [](TForm1&, const std::function<void()>& during) {
                                    // Busy: no event is handled at all.
                                    const auto until = Clock::now() + 2s;
                                    while (Clock::now() < until) std::this_thread::sleep_for(10ms);
                                    during();
                                }},
                      StallCase{"ModalMessageBox",
                                [](TForm1& form, const std::function<void()>& during) {
                                    QMessageBox box(QMessageBox::Warning, form.windowTitle(),
                                                    QStringLiteral("Bir dakika"), QMessageBox::Ok,
                                                    &form);
                                    QTimer::singleShot(2000, &box, [&] {
                                        during();
                                        box.accept();
                                    });
                                    box.exec();
                                }}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// ------------------------------------------------------------------------

// Unplugged at 1.5 s, when each channel holds some 20 KB: more than the
// 16 KB left free. Back at 2.5 s.
const char* const kFillsTheDisk = R"(device ravdok
path "sim/hidraw0"
identity supported
report-id 1
report-length 65
rate 1000
plug 0 1.5
plug 2.5 -
signal synthetic 22
)";

TEST_F(HostileWindow, ASaveOutOfSpaceIsShownInRedAndTheNextSaveHoldsBoth) {
    if (!g_noPrivateMounts.empty())
        GTEST_SKIP() << "no mount namespace of its own (" << g_noPrivateMounts
                     << "); run as root to test a full disk";
    if (::mount("callerid-full-disk", work().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=32k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                     << "); run as root to test a full disk";
    m_mounted = true;
    reference::SignalFiles old;
    for (int n = 0; n < 4; ++n) {
        const std::string text = "an earlier recording, file " + std::to_string(n);
        std::ofstream(work() / kNames[n], std::ios::binary) << text;
        old[n].assign(text.begin(), text.end());
    }
    std::ofstream(work() / "filler", std::ios::binary) << std::string(8192, 'x');
    const auto entries = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work()))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = entries();

    ASSERT_NO_FATAL_FAILURE(open(kFillsTheDisk));
    QLabel* notice = m_form->saveNotice();
    ASSERT_TRUE(processUntil([&] { return notice->isVisible(); }, 15s))
        << "no red line after the save that ran out of space";
    const std::string text = notice->text().toStdString();
    EXPECT_EQ(text.rfind("Sinyal dosyaları kaydedilemedi: sinyal", 0), 0u) << text;
    EXPECT_NE(text.find(std::strerror(ENOSPC)), std::string::npos) << text;
    EXPECT_EQ(notice->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(filesIn(work()) == old) << "the earlier recording was touched";
    EXPECT_EQ(entries(), before) << "a temporary file was left behind";

    ASSERT_EQ(::mount(nullptr, work().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      "size=16m,mode=0755"),
              0)
        << std::strerror(errno);
    ASSERT_TRUE(processUntil([&] { return reportsOf(2) >= 200; }, 15s));
    m_form->close();
    EXPECT_FALSE(m_form->FinalSaveFailed());
    EXPECT_TRUE(processUntil([&] { return !notice->isVisible(); }, 5s))
        << "the red line stayed after the save succeeded";

    // Both connections, normalized once.
    const auto conns = e2e::readSimConnections(log());
    ASSERT_EQ(conns.size(), 2u);
    reference::RecorderModel model;
    for (const auto& c : conns) model.reports(c.bytes, c.reportLength);
    const auto expected = model.save();
    ASSERT_TRUE(expected);
    const auto held = filesIn(work());
    for (int n = 0; n < 4; ++n)
        EXPECT_TRUE(held[n] == (*expected)[n])
            << kNames[n] << ": " << held[n].size() << " bytes where " << (*expected)[n].size()
            << " were expected";
}

}  // namespace
