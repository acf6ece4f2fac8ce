// The recorder's policy, without a window: what each close of the link
// saves, what a failed save means, and what closing the window does.

#include "recorder/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "capture/file_step_hook.h"
#include "device/fake_hid_backend.h"
#include "tests/device/test_support.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::test::waitUntil;
using reference::Bytes;

constexpr const char* kPath = "/dev/hidraw-test";
constexpr const char* kFileNames[4] = {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};

// A recorder over a fake backend, wired to its link as a window wires it,
// saving into a scratch folder and counting its callbacks.
class RecorderTest : public ::testing::Test {
  protected:
    RecorderTest() {
        m_link.SetOnAfterReceive([this](device::TnrHid&, const std::uint8_t* b, std::uint32_t n) {
            m_recorder.AfterReceive(b, n);
        });
        m_link.SetOnClose([this](device::TnrHid& com) { m_recorder.LinkClosed(com); });
        m_link.SetOnDeviceListChanged(
            [this](const std::vector<std::string>& names) { m_recorder.DeviceListChanged(names); });
    }
    ~RecorderTest() override {
        m_recorder.Release();
        capture::SetFileStepHook({});
    }

    void plugAndWaitForOpen(device::FakeHidBackend::Device device) {
        m_backend.plug(std::move(device));
        ASSERT_TRUE(waitUntil([&] { return m_link.Active(); }));
    }
    void plugAndWaitForOpen() { plugAndWaitForOpen(device::test::callerId(kPath)); }

    // Reports of 64 samples (the device has no report IDs, so the recorder
    // sees 65 bytes with a 0 first), mirrored into the model.
    void stream(int reports) {
        for (int r = 0; r < reports; ++r) {
            Bytes samples(64);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(r * 7 + i);
            m_backend.sendReport(kPath, samples);
            samples.insert(samples.begin(), 0);
            m_model.report(samples);
        }
        ASSERT_TRUE(m_backend.waitUntilDrained(5s));
    }

    void unplugAndWaitForSave() {
        const int before = m_saves;
        m_backend.unplug(kPath);
        ASSERT_TRUE(waitUntil([&] { return m_saves > before; }));
    }

    void expectFilesHoldTheModelsSave() {
        const auto expected = m_model.save();
        ASSERT_TRUE(expected.has_value());
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(reference::ReadBytes(m_dir / kFileNames[n]), (*expected)[n]) << kFileNames[n];
        }
    }

    const reference::ScratchFolder m_scratch{"recorder-test"};
    const fs::path m_dir = m_scratch.path();
    device::FakeHidBackend m_backend;
    device::TnrHid m_link{m_backend};
    reference::RecorderModel m_model;
    std::atomic<int> m_saveOutcomes{0};
    std::atomic<int> m_deviceLists{0};
    // Counts closes that reached the recorder, on any thread.
    std::atomic<int> m_saves{0};
    Recorder m_recorder{
        m_link, m_dir,
        Recorder::Callbacks{[this] { ++m_saveOutcomes; }, [this] { ++m_deviceLists; }}, 10ms};

    void countSaves() {
        m_link.SetOnClose([this](device::TnrHid& com) {
            m_recorder.LinkClosed(com);
            ++m_saves;
        });
    }
};

TEST_F(RecorderTest, ShowsNothingBeforeTheFirstReport) {
    const Status status = m_recorder.Snapshot();
    EXPECT_EQ(status.channel0Length, 0u);
    EXPECT_FALSE(status.lastReceived.has_value());
    EXPECT_FALSE(status.saveFailure.has_value());
    EXPECT_TRUE(status.deviceNames.empty());
}

TEST_F(RecorderTest, NumbersAndDeviceNamesFollowTheLink) {
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(3);
    // The last report is read, and handed over a moment later.
    ASSERT_TRUE(waitUntil([&] { return m_recorder.Snapshot().channel0Length == 48; }));
    const Status status = m_recorder.Snapshot();
    EXPECT_EQ(status.lastReceived, 65u);
    EXPECT_EQ(status.deviceNames, std::vector<std::string>{device::test::kRavdok});
    EXPECT_GE(m_deviceLists, 1);
}

TEST_F(RecorderTest, ReleaseWithAnOpenLinkSavesTheRecording) {
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(10);
    EXPECT_EQ(m_recorder.Release(), std::nullopt);
    EXPECT_FALSE(m_link.Active());
    expectFilesHoldTheModelsSave();
    EXPECT_EQ(m_recorder.Snapshot().channel0Length, 0u);
}

TEST_F(RecorderTest, ReleaseWithNoDeviceWritesNothing) {
    m_recorder.Start();
    EXPECT_EQ(m_recorder.Release(), std::nullopt);
    EXPECT_TRUE(fs::is_empty(m_dir));
}

// The message of a save stopped by a folder at sinyal2.dat: the file's name,
// then the system's own words (which differ by system and language).
bool namesTheFolderInTheWay(const std::optional<std::string>& message) {
    const std::string start = "Sinyal dosyaları kaydedilemedi: sinyal2.dat: ";
    return message && message->starts_with(start) && message->size() > start.size();
}

TEST_F(RecorderTest, AFailedSaveIsReportedUntilASaveSucceeds) {
    countSaves();
    fs::create_directory(m_dir / "sinyal2.dat");
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(5);
    unplugAndWaitForSave();

    Status status = m_recorder.Snapshot();
    EXPECT_TRUE(namesTheFolderInTheWay(status.saveFailure)) << status.saveFailure.value_or("none");
    EXPECT_EQ(status.channel0Length, 80u) << "the samples are kept";
    EXPECT_EQ(m_saveOutcomes, 1);
    EXPECT_FALSE(fs::exists(m_dir / "sinyal0.dat"));

    fs::remove(m_dir / "sinyal2.dat");
    plugAndWaitForOpen();
    stream(5);
    unplugAndWaitForSave();
    status = m_recorder.Snapshot();
    EXPECT_FALSE(status.saveFailure.has_value());
    EXPECT_EQ(m_saveOutcomes, 2);
    expectFilesHoldTheModelsSave();  // both connections' samples, normalized once
}

// Samples kept by a failed save while no device is open: closing the window
// tries them once more.
TEST_F(RecorderTest, ReleaseGivesKeptSamplesTheirLastChance) {
    countSaves();
    fs::create_directory(m_dir / "sinyal2.dat");
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(4);
    unplugAndWaitForSave();
    fs::remove(m_dir / "sinyal2.dat");

    EXPECT_EQ(m_recorder.Release(), std::nullopt);
    expectFilesHoldTheModelsSave();
    EXPECT_FALSE(m_recorder.Snapshot().saveFailure.has_value());
}

TEST_F(RecorderTest, AFinalSaveThatFailsIsReturned) {
    fs::create_directory(m_dir / "sinyal2.dat");
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(2);
    const auto failure = m_recorder.Release();
    EXPECT_TRUE(namesTheFolderInTheWay(failure)) << failure.value_or("none");
    EXPECT_EQ(m_recorder.Release(), failure) << "a second release says the same";
    EXPECT_FALSE(fs::exists(m_dir / "sinyal0.dat"));
}

// The release's own close tries the samples; a failure there is final, and
// the same save is not repeated at once.
TEST_F(RecorderTest, TheReleasesOwnFailedSaveIsNotRepeated) {
    int creates = 0;
    capture::SetFileStepHook([&](capture::FileStep step, const fs::path&) {
        if (step != capture::FileStep::Create) return 0;
        ++creates;
        return ENOSPC;
    });
    m_recorder.Start();
    plugAndWaitForOpen();
    stream(2);
    EXPECT_TRUE(m_recorder.Release().has_value());
    EXPECT_EQ(creates, 1);
}

// The reader's own save (the device was unplugged) fails while the window
// is closing. It was not the release's attempt, so the samples still get
// their last chance; the folder's obstacle is gone by then.
TEST_F(RecorderTest, AReaderSaveDuringReleaseDoesNotTakeTheLastChance) {
    countSaves();
    fs::create_directory(m_dir / "sinyal2.dat");
    // Another manufacturer: opened, but never healthy, so every watcher pass
    // refreshes the list and one can be held in the middle.
    m_recorder.Start();
    plugAndWaitForOpen(device::test::callerId(kPath, device::test::kRavdok,
                                              device::supported::kVendorId,
                                              device::supported::kProductId, "Acme"));
    stream(3);
    device::test::EnumerationStall stall(m_backend);
    ASSERT_TRUE(stall.waitUntilHeld());

    // The release waits for the held pass, the reader saves meanwhile.
    auto release = std::async(std::launch::async, [&] { return m_recorder.Release(); });
    unplugAndWaitForSave();
    EXPECT_TRUE(m_recorder.Snapshot().saveFailure.has_value());
    fs::remove(m_dir / "sinyal2.dat");
    stall.release();

    EXPECT_EQ(release.get(), std::nullopt);
    expectFilesHoldTheModelsSave();
}

}  // namespace
}  // namespace recorder
