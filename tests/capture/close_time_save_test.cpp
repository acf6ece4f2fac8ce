#include "capture/close_time_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "capture/signal_files.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using capture::ReportIntake;
using capture::SaveOutcome;
using capture::SaveSignals;
using reference::Bytes;
using reference::normalizeBlocks;
using reference::RecorderModel;

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class CloseTimeSave : public ::testing::Test {
  protected:
    // Feeds `count` random reports of `length` bytes to both the intake and the model.
    void stream(std::size_t count, std::size_t length = 65) {
        Bytes report(length);
        for (std::size_t r = 0; r < count; ++r) {
            for (auto& b : report) b = static_cast<std::uint8_t>(m_random());
            m_intake.AfterReceive(report.data(), static_cast<std::uint32_t>(report.size()));
            m_model.report(report);
        }
    }

    fs::path file(int n) const { return m_dir / capture::kSignalFileNames[n]; }

    void expectFilesHoldNormalizedModel() const {
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(reference::ReadBytes(file(n)), normalizeBlocks(m_model.channel(n)))
                << "file " << n;
        }
    }

    std::vector<std::string> directoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    const reference::ScratchFolder m_scratch{"close-save"};
    const fs::path m_dir = m_scratch.path();
    ReportIntake m_intake;
    RecorderModel m_model;
    std::mt19937 m_random{7};
};

struct RecordingCase {
    const char* name;
    std::size_t reports;
    std::size_t length;
};

class SaveOfARecording : public CloseTimeSave,
                         public ::testing::WithParamInterface<RecordingCase> {};

TEST_P(SaveOfARecording, WritesTheFourNormalizedChannelsAndStartsOver) {
    stream(GetParam().reports, GetParam().length);
    const auto result = SaveSignals(m_intake.channels(), m_dir);

    ASSERT_EQ(result.outcome, SaveOutcome::Saved) << result.message;
    expectFilesHoldNormalizedModel();
    EXPECT_EQ(directoryEntries(), (std::vector<std::string>{"sinyal0.dat", "sinyal1.dat",
                                                            "sinyal2.dat", "sinyal3.dat"}));
    for (const auto& channel : m_intake.channels()) EXPECT_EQ(channel.Length(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, SaveOfARecording,
    ::testing::Values(RecordingCase{"ShorterThanTheWindow", 1000, 65},   // 16000 bytes a channel
                      RecordingCase{"LongerThanTheWindow", 30000, 65},   // trimmed, 429000..436149
                      RecordingCase{"UnevenReports", 5000, 7},           // channel 3 shorter
                      RecordingCase{"OnlyChannelZeroHasData", 500, 2}),  // three empty files
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloseTimeSave, NothingIsWrittenWhenChannelZeroIsEmpty) {
    writeFile(file(0), {1, 2, 3});
    const auto result = SaveSignals(m_intake.channels(), m_dir);
    EXPECT_EQ(result.outcome, SaveOutcome::NothingToSave);
    EXPECT_EQ(reference::ReadBytes(file(0)), (Bytes{1, 2, 3}));
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"sinyal0.dat"});
}

TEST_F(CloseTimeSave, ASecondCloseWithoutDataKeepsTheFirstSave) {
    stream(2000);
    ASSERT_EQ(SaveSignals(m_intake.channels(), m_dir).outcome, SaveOutcome::Saved);
    EXPECT_EQ(SaveSignals(m_intake.channels(), m_dir).outcome, SaveOutcome::NothingToSave);
    expectFilesHoldNormalizedModel();
}

// A folder standing at one name: no file may change, the channels keep their
// raw samples, and once the folder is gone the next save writes everything
// recorded so far, normalized once.
TEST_F(CloseTimeSave, ASaveThatCannotCompleteReplacesNothing) {
    writeFile(file(0), {0xDE, 0xAD});
    writeFile(file(3), {0xBE, 0xEF});
    fs::create_directory(file(2));
    stream(3000);

    const auto failed = SaveSignals(m_intake.channels(), m_dir);
    ASSERT_EQ(failed.outcome, SaveOutcome::Failed);
    EXPECT_EQ(failed.message.rfind("Sinyal dosyaları kaydedilemedi: sinyal2.dat: ", 0), 0u)
        << failed.message;
    EXPECT_EQ(reference::ReadBytes(file(0)), (Bytes{0xDE, 0xAD}));
    EXPECT_EQ(reference::ReadBytes(file(3)), (Bytes{0xBE, 0xEF}));
    EXPECT_FALSE(fs::exists(file(1)));
    EXPECT_EQ(directoryEntries(),
              (std::vector<std::string>{"sinyal0.dat", "sinyal2.dat", "sinyal3.dat"}))
        << "no temporary file may be left behind";
    for (int n = 0; n < 4; ++n) EXPECT_EQ(m_intake.channels()[n].ToVector(), m_model.channel(n));

    fs::remove(file(2));
    stream(1000);
    ASSERT_EQ(SaveSignals(m_intake.channels(), m_dir).outcome, SaveOutcome::Saved);
    expectFilesHoldNormalizedModel();
}

TEST_F(CloseTimeSave, ASymbolicLinkAtANameIsReplacedNotFollowed) {
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directory(elsewhere);
    writeFile(elsewhere / "precious", {42});
    std::error_code error;
    fs::create_symlink(elsewhere / "precious", file(1), error);
    // Windows lets only administrators, or developer mode, make them.
    if (error) GTEST_SKIP() << "symbolic links cannot be made here: " << error.message();
    stream(100);

    ASSERT_EQ(SaveSignals(m_intake.channels(), m_dir).outcome, SaveOutcome::Saved);
    EXPECT_EQ(reference::ReadBytes(elsewhere / "precious"), Bytes{42});
    EXPECT_FALSE(fs::is_symlink(file(1)));
    expectFilesHoldNormalizedModel();
}

TEST_F(CloseTimeSave, AMissingDirectoryIsReportedWithTheFirstFileName) {
    stream(10);
    const auto result = SaveSignals(m_intake.channels(), m_dir / "gone");
    ASSERT_EQ(result.outcome, SaveOutcome::Failed);
    // The system's own words follow, in its own language.
    const std::string prefix = "Sinyal dosyaları kaydedilemedi: sinyal0.dat: ";
    EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
    EXPECT_GT(result.message.size(), prefix.size()) << "no reason given";
    EXPECT_EQ(m_intake.Channel0Length(), 160u);  // kept for the next save
}

}  // namespace
