// Writing the four signal files: all four or none, whichever step fails,
// and the temporary files of an interrupted save cleaned up.

#include "capture/signal_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "capture/file_step_hook.h"
#include "capture/temporary_names.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using capture::FileStep;
using capture::kSignalFileNames;
using reference::Bytes;

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Fails the nth time (counting from 1) the given step is taken.
class FailAt {
  public:
    FailAt(FileStep step, int nth, int error) {
        capture::SetFileStepHook([=, this](FileStep taken, const fs::path&) {
            return taken == step && ++m_seen == nth ? error : 0;
        });
    }
    ~FailAt() { capture::SetFileStepHook({}); }
    FailAt(const FailAt&) = delete;
    FailAt& operator=(const FailAt&) = delete;

  private:
    int m_seen = 0;
};

struct FailureCase {
    const char* name;
    FileStep step;
    int nth;  // which time the step is taken
    int error;
    const char* file;  // the file the message names
    int oldFiles;      // how many of the four names hold an old file before
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SignalFilesFailure : public ::testing::TestWithParam<FailureCase> {
  protected:
    const reference::ScratchFolder m_scratch{"signal-files"};
    const fs::path m_dir = m_scratch.path();
};

// Whatever step fails, the names hold exactly what they held before (old
// files, or nothing), no temporary file is left, and the message names the
// file and the reason.
TEST_P(SignalFilesFailure, LeavesTheOldSetAsItWas) {
    const FailureCase& c = GetParam();
    for (int n = 0; n < c.oldFiles; ++n)
        writeFile(m_dir / kSignalFileNames[n], "old " + std::to_string(n));
    const auto before = entries(m_dir);

    const Bytes bytes(1000, 42);
    std::optional<std::string> message;
    {
        FailAt failure(c.step, c.nth, c.error);
        message = capture::WriteSignalFiles(m_dir, {bytes, bytes, bytes, bytes});
    }

    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, std::string(capture::kSaveFailedPrefix) + c.file + ": " +
                            capture::SystemErrorText(c.error));
    EXPECT_EQ(entries(m_dir), before) << "a file was added or taken away";
    for (int n = 0; n < c.oldFiles; ++n) {
        const Bytes old = reference::ReadBytes(m_dir / kSignalFileNames[n]);
        EXPECT_EQ(std::string(old.begin(), old.end()), "old " + std::to_string(n))
            << kSignalFileNames[n];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalFilesFailure,
    ::testing::Values(
        FailureCase{"CreateOfTheThird", FileStep::Create, 3, EACCES, "sinyal2.dat", 4},
        FailureCase{"WriteOfTheFirstDiskFull", FileStep::Write, 1, ENOSPC, "sinyal0.dat", 4},
        FailureCase{"FlushOfTheLast", FileStep::Flush, 4, EIO, "sinyal3.dat", 4},
        // Another user's sinyal2.dat in a sticky folder: the first two are
        // already replaced and must be swapped back.
        FailureCase{"ReplaceOfTheThird", FileStep::Replace, 3, EPERM, "sinyal2.dat", 4},
        FailureCase{"ReplaceOfTheLast", FileStep::Replace, 4, EPERM, "sinyal3.dat", 4},
        // Files that were new are taken away again.
        FailureCase{"ReplaceOfTheThirdNoOldFiles", FileStep::Replace, 3, EPERM, "sinyal2.dat", 0},
        FailureCase{"ReplaceOfTheThirdSomeOldFiles", FileStep::Replace, 3, EPERM, "sinyal2.dat",
                    1}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SignalFiles, ReplacesAllFourAndLeavesNoTemporaryFile) {
    const reference::ScratchFolder scratch("signal-files");
    for (const auto name : kSignalFileNames) writeFile(scratch.path() / name, "old");
    const Bytes a(10, 1), b(20, 2), c, d(5, 4);
    ASSERT_EQ(capture::WriteSignalFiles(scratch.path(), {a, b, c, d}), std::nullopt);
    EXPECT_EQ(reference::ReadBytes(scratch.path() / "sinyal0.dat"), a);
    EXPECT_EQ(reference::ReadBytes(scratch.path() / "sinyal1.dat"), b);
    EXPECT_EQ(reference::ReadBytes(scratch.path() / "sinyal2.dat"), c);
    EXPECT_EQ(reference::ReadBytes(scratch.path() / "sinyal3.dat"), d);
    EXPECT_EQ(entries(scratch.path()),
              (std::set<std::string>{"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}));
}

// A save killed in the middle leaves its hidden temporary files; the next
// save removes those, and only those.
TEST(SignalFiles, TheNextSaveRemovesStaleTemporaryFilesOnly) {
    const reference::ScratchFolder scratch("signal-files");
    const fs::path dir = scratch.path();
    // No process has this id (it is above any pid_max Linux allows).
    const std::string gone = capture::TemporaryName("sinyal1.dat", 2147483646, 3);
    const std::set<std::string> kept = {
        "sinyal1.dat.tmp",        // not hidden
        ".sinyal4.dat.1-1.tmp",   // not one of the four
        ".sinyal0.dat.12-x.tmp",  // not a counter
        ".sinyal0.dat.12-1.tmp.bak", "notes.txt",
    };
    for (const auto& name : kept) writeFile(dir / name, "keep");
    writeFile(dir / gone, "stale");

    const Bytes bytes(8, 9);
    ASSERT_EQ(capture::WriteSignalFiles(dir, {bytes, bytes, bytes, bytes}), std::nullopt);
    std::set<std::string> expected = kept;
    for (const auto name : kSignalFileNames) expected.insert(std::string(name));
    EXPECT_EQ(entries(dir), expected);
}

struct NameCase {
    const char* name;
    std::optional<unsigned long> owner;
};

TEST(TemporaryNames, TellTheirOwnerAndNothingElse) {
    const NameCase cases[] = {
        {".sinyal0.dat.4242-7.tmp", 4242},
        {".sinyal3.dat.1-0.tmp", 1},
        {".sinyal2.dat.4242-.tmp", std::nullopt},
        {".sinyal2.dat.-1-7.tmp", std::nullopt},
        {".sinyal2.dat.+1-7.tmp", std::nullopt},
        {"sinyal0.dat.4242-7.tmp", std::nullopt},
        {".sinyal0.dat.4242-7.tmp~", std::nullopt},
        {".sinyal0.dat.4242-7", std::nullopt},
        {".sinyal4.dat.4242-7.tmp", std::nullopt},
        {".sinyal0.dat.99999999999999999999999-7.tmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(capture::TemporaryNameOwner(c.name), c.owner) << c.name;
    EXPECT_EQ(capture::TemporaryNameOwner(capture::TemporaryName("sinyal1.dat", 77, 3)), 77u);
}

}  // namespace
