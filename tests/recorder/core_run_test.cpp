// The recorder's core end to end, without a window: the real hidapi backend,
// the link and the recorder core (its watcher, intake and saves), wired as a
// window wires them, against the simulated hidapi linked in place of the
// real one (on Windows its hidapi.dll lies beside the test). A numbered
// device is unplugged and plugged in again, then an unnumbered one takes its
// place; after every save the four files must equal, byte for byte, what
// the model makes of the reports the simulator logged.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/signal_files.h"
#include "device/hidapi_backend.h"
#include "device/tnrhid.h"
#include "hidsim.h"
#include "recorder/recorder.h"
#include "tests/support/environment.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Connection 1: numbered, 0 to 1 s; connection 2: the same device plugged in
// again, 1.5 to 2.5 s; connection 3: an unnumbered device from 3 s on.
const char* const kScenario = R"(device numbered
path "sim/numbered"
identity supported
report-id 1
report-length 65
plug 0 1
plug 1.5 2.5
rate 450
signal synthetic 11

device unnumbered
path "sim/unnumbered"
identity supported
report-id none
report-length 33
plug 3 -
rate 450
signal synthetic 12
)";

// Polls until the condition holds; false when the time is up.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::seconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class CoreRun : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(log());
        fs::create_directories(work());
        std::ofstream(m_scratch.path() / "scenario") << kScenario;
        test_support::setEnvironment("HIDSIM_SCENARIO", (m_scratch.path() / "scenario").string());
        test_support::setEnvironment("HIDSIM_LOG_DIR", log().string());
        ASSERT_EQ(hidsim_restart(), 0);
    }

    fs::path log() const { return m_scratch.path() / "log"; }
    fs::path work() const { return m_scratch.path() / "work"; }

    bool logSays(const std::string& text) const {
        std::ifstream in(log() / "events.log");
        const std::string events{std::istreambuf_iterator<char>(in), {}};
        return events.find(text) != std::string::npos;
    }

    // What the model makes of connection `conn`'s reports, as logged.
    reference::SignalFiles expectedFilesOf(int conn, std::size_t reportLength) const {
        reference::RecorderModel model;
        model.reports(reference::ReadBytes(log() / ("conn-" + std::to_string(conn) + ".bin")),
                      reportLength);
        return model.save().value_or(reference::SignalFiles{});
    }

    reference::SignalFiles files() const {
        reference::SignalFiles held;
        for (int n = 0; n < 4; ++n) {
            held[n] = reference::ReadBytes(work() / std::string(capture::kSignalFileNames[n]));
        }
        return held;
    }

    // The save runs on the reader thread right after the close: wait for the
    // files to hold connection `conn`, and say how they differ if they never do.
    void expectFilesOf(int conn, std::size_t reportLength) {
        const reference::SignalFiles expected = expectedFilesOf(conn, reportLength);
        ASSERT_FALSE(expected[0].empty()) << "connection " << conn << " delivered nothing";
        if (waitFor([&] { return files() == expected; }, 20s)) return;
        const reference::SignalFiles held = files();
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(held[n].size(), expected[n].size())
                << "connection " << conn << ", file " << n;
            EXPECT_TRUE(held[n] == expected[n]) << "connection " << conn << ", file " << n;
        }
    }

    reference::ScratchFolder m_scratch{"core-run"};
};

TEST_F(CoreRun, SavesEveryConnectionAsTheModelSays) {
    std::unique_ptr<device::HidBackend> backend = device::MakeHidapiBackend();
    device::TnrHid link(*backend);
    recorder::Recorder core(link, work(), {}, 100ms);
    link.SetOnAfterReceive(
        [&core](device::TnrHid&, const std::uint8_t* buffer, std::uint32_t received) {
            core.AfterReceive(buffer, received);
        });
    link.SetOnClose([&core](device::TnrHid& com) { core.LinkClosed(com); });
    link.SetOnDeviceListChanged(
        [&core](const std::vector<std::string>& names) { core.DeviceListChanged(names); });
    core.Start();

    // Unplugged at 1 s: the reader's failed read closes the link and saves.
    ASSERT_TRUE(waitFor([&] { return logSays("read-fail conn=1"); })) << "no unplug seen";
    expectFilesOf(1, 65);
    // Plugged in again at 1.5 s, unplugged at 2.5 s.
    ASSERT_TRUE(waitFor([&] { return logSays("read-fail conn=2"); })) << "no replug seen";
    expectFilesOf(2, 65);
    // The unnumbered device from 3 s on; closing saves what it sent.
    ASSERT_TRUE(waitFor([&] {
        std::error_code error;
        return fs::file_size(log() / "conn-3.bin", error) >= 100 * 33 && !error;
    })) << "the unnumbered device was not read";
    EXPECT_EQ(core.Release(), std::nullopt);
    expectFilesOf(3, 33);

    EXPECT_EQ(core.Snapshot().saveFailure, std::nullopt);
    EXPECT_FALSE(logSays("warning")) << "the simulator saw hidapi misused";
}

}  // namespace
