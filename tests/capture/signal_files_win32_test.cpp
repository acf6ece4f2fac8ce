// The save on Windows when another program holds a signal file open without
// letting it be moved (as a virus scanner or a viewer may): a hold that
// ends within a moment must not fail the save; one that lasts fails it with
// the reason, the old set untouched.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "capture/signal_files.h"
#include "tests/support/recorder_model.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using capture::kSignalFileNames;
using reference::Bytes;

// A handle on a file shared for reading and writing but not for deleting
// or renaming, as most programs open a file they read.
class Hold {
  public:
    explicit Hold(const fs::path& path)
        : m_handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool held() const { return m_handle != INVALID_HANDLE_VALUE; }
    void release() {
        if (held()) ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE m_handle;
};

struct HoldCase {
    const char* name;
    std::optional<std::chrono::milliseconds> releasedAfter;  // nothing: held to the end
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldSignalFile : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldSignalFile, WaitsForABriefHoldAndFailsCleanlyOnALongOne) {
    const reference::ScratchFolder scratch("signal-files-held");
    for (int n = 0; n < 4; ++n)
        std::ofstream(scratch.path() / kSignalFileNames[n], std::ios::binary) << "old " << n;
    // The third: the first two are replaced when it is met, and must come
    // back when it cannot be.
    Hold hold(scratch.path() / kSignalFileNames[2]);
    ASSERT_TRUE(hold.held());
    std::thread releaser;
    if (GetParam().releasedAfter) {
        releaser = std::thread([&hold, after = *GetParam().releasedAfter] {
            std::this_thread::sleep_for(after);
            hold.release();
        });
    }
    const Bytes bytes(1000, 42);
    const auto message = capture::WriteSignalFiles(scratch.path(), {bytes, bytes, bytes, bytes});
    if (releaser.joinable()) releaser.join();
    hold.release();

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}))
        << "a temporary file was left, or a name lost its file";
    if (GetParam().releasedAfter) {
        EXPECT_EQ(message, std::nullopt);
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(reference::ReadBytes(scratch.path() / kSignalFileNames[n]), bytes)
                << kSignalFileNames[n];
    } else {
        EXPECT_EQ(message, std::string(capture::kSaveFailedPrefix) +
                               "sinyal2.dat: " + capture::SystemErrorText(ERROR_SHARING_VIOLATION));
        for (int n = 0; n < 4; ++n) {
            const Bytes old = reference::ReadBytes(scratch.path() / kSignalFileNames[n]);
            EXPECT_EQ(std::string(old.begin(), old.end()), "old " + std::to_string(n))
                << kSignalFileNames[n];
        }
    }
}

// A brief hold ends well inside the time the save keeps trying (some 0.6 s).
INSTANTIATE_TEST_SUITE_P(Table, HeldSignalFile,
                         ::testing::Values(HoldCase{"ReleasedAfter50ms", 50ms},
                                           HoldCase{"HeldThroughout", std::nullopt}),
                         [](const ::testing::TestParamInfo<HoldCase>& info) {
                             return info.param.name;
                         });

}  // namespace
