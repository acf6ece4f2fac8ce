// The shipped recorder in a folder on a small file system of its own (a
// tmpfs mounted in a private mount namespace, so nothing shows outside this
// test's process and its children): its first save runs out of space. The
// failure is told on the standard error, the old files stay as they were,
// no temporary file is left, and the samples are kept: once there is room
// again, the next save writes what both connections delivered, normalized
// once. Needs root (or the right to mount); skipped with the reason if not.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "recorder_run.h"
#include "signal_folder.h"
#include "sim_log.h"
#include "tests/support/private_mounts.h"
#include "tests/support/recorder_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

const char* const kNames[4] = {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};
const std::string kSaveFailed = "Sinyal dosyaları kaydedilemedi: ";

// Unplugged at 2 s, back at 3 s; 1000 reports a second give each channel
// about 24 KB by the first save, far more than the 16 KB left free.
const char* const kScenario = R"(device ravdok
path "sim/hidraw0"
identity supported
report-id 1
report-length 65
rate 1000
plug 0 2
plug 3 -
signal synthetic 31
)";

class FullDisk : public testing::Test {
  protected:
    void SetUp() override {
        // Nothing mounted here may reach the rest of the machine.
        const std::string noPrivateMounts =
            test_support::MakePrivateMountNamespace(fs::temp_directory_path());
        if (!noPrivateMounts.empty())
            GTEST_SKIP() << "no mount namespace of its own (" << noPrivateMounts
                         << "); run as root to test a full disk";
        m_dir = fs::temp_directory_path() / ("callerid-full-disk-" + std::to_string(::getpid()));
        makeRunFolder(m_dir);
        if (::mount("callerid-full-disk", work().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=32k,mode=0755") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(errno)
                         << "); run as root to test a full disk";
        m_mounted = true;
    }

    void TearDown() override {
        m_recorder.reset();
        if (m_mounted) ::umount2(work().c_str(), MNT_DETACH);
        if (m_dir.empty()) return;
        if (HasFailure()) {
            std::cout << "---- recorder stderr\n"
                      << readFile(m_dir / "recorder.err") << "---- kept in " << m_dir.string()
                      << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }

    fs::path work() const { return m_dir / "work"; }

    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(work()))
            names.insert(e.path().filename().string());
        return names;
    }

    fs::path m_dir;
    bool m_mounted = false;
    std::optional<Process> m_recorder;
};

TEST_F(FullDisk, ASaveOutOfSpaceKeepsOldFilesAndSamplesThenTheNextSaveHoldsBoth) {
    // An earlier recording, then most of what is left taken.
    FolderFiles old;
    for (int n = 0; n < 4; ++n) {
        const std::string text = "an earlier recording, file " + std::to_string(n);
        std::ofstream(work() / kNames[n], std::ios::binary) << text;
        old[n] = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::ofstream(work() / "filler", std::ios::binary) << std::string(8192, 'x');

    std::ofstream(m_dir / "scenario") << kScenario;
    m_recorder.emplace(std::vector<std::string>{E2E_RECORDER}, offscreenEnvironment(m_dir), work(),
                       m_dir / "recorder.out", m_dir / "recorder.err");

    ASSERT_TRUE(waitUntil(
        [&] { return readFile(m_dir / "recorder.err").find(kSaveFailed) != std::string::npos; },
        30s))
        << "no failed save was told on the standard error";
    const std::string err = readFile(m_dir / "recorder.err");
    const auto at = err.find(kSaveFailed);
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(std::strerror(ENOSPC)), std::string::npos) << line;
    EXPECT_TRUE(readSignalFiles(work()) == old) << describeFiles(readSignalFiles(work()), old);
    EXPECT_EQ(entries(),
              (std::set<std::string>{kNames[0], kNames[1], kNames[2], kNames[3], "filler"}))
        << "a temporary file was left behind";
    ASSERT_TRUE(m_recorder->running());

    // Room again; the device comes back and streams, then the program ends.
    ASSERT_EQ(::mount(nullptr, work().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      "size=16m,mode=0755"),
              0)
        << std::strerror(errno);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& [conn, count] : readSimReportCounts(m_dir / "log"))
                if (conn >= 2 && count >= 200) return true;
            return false;
        },
        30s))
        << "the device's second connection never delivered 200 reports";
    m_recorder->signal(SIGTERM);
    const auto status = m_recorder->waitExit(20s);
    ASSERT_TRUE(status) << "the recorder did not end within 20 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    const auto conns = readSimConnections(m_dir / "log");
    ASSERT_EQ(conns.size(), 2u);
    reference::RecorderModel model;
    for (const auto& c : conns) {
        EXPECT_TRUE(c.closed) << "connection " << c.conn << " was never closed";
        model.reports(c.bytes, c.reportLength);
    }
    const auto expected = model.save();
    ASSERT_TRUE(expected);
    const FolderFiles held = readSignalFiles(work());
    EXPECT_TRUE(held == asFolderFiles(*expected)) << "not both connections normalized once: "
                                                  << describeFiles(held, asFolderFiles(*expected));
    EXPECT_EQ(entries(),
              (std::set<std::string>{kNames[0], kNames[1], kNames[2], kNames[3], "filler"}));
    // Told once: the samples were saved at the next chance.
    const std::string finalErr = readFile(m_dir / "recorder.err");
    EXPECT_EQ(finalErr.find(kSaveFailed, at + 1), std::string::npos) << finalErr;
}

}  // namespace
}  // namespace e2e
