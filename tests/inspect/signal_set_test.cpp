// Reading the four files: every bad input gets a message and no set.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "inspect/program/signal_files.h"
#include "tests/support/scratch_folder.h"

namespace inspect {
namespace {

namespace fs = std::filesystem;

// Labels handed over beside the bytes, one per channel in channel order. The expected messages
// quote them (the `last_empty` case looks for sinyal3.dat), so a change here must be made in the
// cases too.
std::array<std::string, kChannels> names() {
    return {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};
}

// One set of file lengths, in bytes and by channel, with the outcome it must give. A sample is one
// byte, so a length is also a sample count.
struct BytesCase {
    const char* name;
    std::array<std::size_t, kChannels> lengths;
    const char* error;  // a part of the message; nullptr: the set is read
};

class ReadBytes : public testing::TestWithParam<BytesCase> {};

// Builds the four files in memory and reads them through spans, with no disk involved. A good set
// must come back byte for byte, each file in its own channel.
TEST_P(ReadBytes, AnswersEveryLength) {
    const auto& c = GetParam();
    // `files` owns the bytes and `spans` only views them. Each span is taken after its vector has
    // been sized and filled, since a later resize could leave it dangling.
    std::array<std::vector<std::uint8_t>, kChannels> files;
    std::array<std::span<const std::uint8_t>, kChannels> spans;
    // The fixed seed gives the same bytes on each run, and one generator feeds all four files, so
    // channels swapped in a long recording would not compare equal.
    std::mt19937 random(7);
    for (int i = 0; i < kChannels; ++i) {
        files[i].resize(c.lengths[i]);
        for (auto& b : files[i]) b = static_cast<std::uint8_t>(random());
        spans[i] = files[i];
    }
    const auto r = ReadSignalSet(spans, names());
    if (c.error) {
        // ASSERT rather than EXPECT: `std::get` on the next line throws if the other alternative
        // is held.
        ASSERT_TRUE(std::holds_alternative<InputError>(r));
        EXPECT_NE(std::get<InputError>(r).message.find(c.error), std::string::npos)
            << std::get<InputError>(r).message;
    } else {
        // The streamed `std::get<InputError>` is evaluated only when the assertion fails, so it
        // does not throw on a good set.
        ASSERT_TRUE(std::holds_alternative<SignalSet>(r)) << std::get<InputError>(r).message;
        const auto& set = std::get<SignalSet>(r);
        EXPECT_EQ(set.samples(), c.lengths[0]);
        for (int i = 0; i < kChannels; ++i) EXPECT_EQ(set.channels[i], files[i]);
    }
}

// Some rows break two rules at once and so pin which is reported. {80, 80, 80, 0} must be called
// empty, not different in length, and {kMaxSamples + 1, 1, 1, 1} must be called too long.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ReadBytes,
    testing::Values(BytesCase{"one_sample", {1, 1, 1, 1}, nullptr},
                    BytesCase{"full_recording", {436149, 436149, 436149, 436149}, nullptr},
                    BytesCase{"all_empty", {0, 0, 0, 0}, "sinyal0.dat: the file is empty"},
                    BytesCase{"last_empty", {80, 80, 80, 0}, "sinyal3.dat: the file is empty"},
                    BytesCase{"one_shorter", {800, 800, 799, 800}, "differ in length"},
                    BytesCase{"too_long", {kMaxSamples + 1, 1, 1, 1}, "far more than"}),
    [](const auto& info) { return std::string(info.param.name); });

// On disk: what the user gave on the command line.
struct DiskCase {
    const char* name;
    // Gets the test's scratch folder and puts there whatever the case needs.
    std::function<std::vector<fs::path>(const fs::path&)> setUp;  // returns the arguments
    const char* error;
};

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before anything reads them. With `n` 0 the file still exists, but empty.
void write(const fs::path& p, std::size_t n, std::uint8_t value = 128) {
    std::ofstream(p, std::ios::binary) << std::string(n, static_cast<char>(value));
}

// Fills file c with the byte c, so a channel's first sample tells which file it came from. The
// paths return in channel order.
std::vector<fs::path> fourFiles(const fs::path& dir, std::array<std::size_t, 4> n) {
    std::vector<fs::path> paths;
    for (int c = 0; c < 4; ++c) {
        paths.push_back(dir / ("sinyal" + std::to_string(c) + ".dat"));
        write(paths.back(), n[c], static_cast<std::uint8_t>(c));
    }
    return paths;
}

class LoadFromDisk : public testing::TestWithParam<DiskCase> {};

// `scratch` stays alive to the end of the test because the arguments point into it.
TEST_P(LoadFromDisk, NamesWhatIsWrong) {
    reference::ScratchFolder scratch("callerid-inspect-test");
    const auto args = GetParam().setUp(scratch.path());
    const auto r = LoadSignalSet(args);
    if (GetParam().error) {
        ASSERT_TRUE(std::holds_alternative<InputError>(r));
        EXPECT_NE(std::get<InputError>(r).message.find(GetParam().error), std::string::npos)
            << std::get<InputError>(r).message;
    } else {
        ASSERT_TRUE(std::holds_alternative<SignalSet>(r)) << std::get<InputError>(r).message;
        // Each file lands in its channel, whatever the order given.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(std::get<SignalSet>(r).channels[c].front(), c) << "channel " << c;
    }
}

// The last two rows differ in their message: no argument at all is "no input", while a single path
// that is no existing folder is counted as one file out of four.
INSTANTIATE_TEST_SUITE_P(
    Inputs, LoadFromDisk,
    testing::Values(DiskCase{"folder",
                             [](const fs::path& d) {
                                 fourFiles(d, {10, 10, 10, 10});
                                 return std::vector<fs::path>{d};
                             },
                             nullptr},
                    DiskCase{"files_in_any_order",
                             [](const fs::path& d) {
                                 auto p = fourFiles(d, {10, 10, 10, 10});
                                 // Were channels assigned by position, channel 0 would start with
                                 // byte 3 here. Expecting 0 shows that the order given does not
                                 // decide.
                                 return std::vector<fs::path>{p[3], p[1], p[0], p[2]};
                             },
                             nullptr},
                    DiskCase{"empty_folder",
                             [](const fs::path& d) { return std::vector<fs::path>{d}; },
                             "sinyal0.dat: no such file"},
                    DiskCase{"missing_file",
                             [](const fs::path& d) {
                                 fourFiles(d, {10, 10, 10, 10});
                                 fs::remove(d / "sinyal2.dat");
                                 return std::vector<fs::path>{d};
                             },
                             "sinyal2.dat: no such file"},
                    DiskCase{"folder_in_place_of_a_file",
                             [](const fs::path& d) {
                                 auto p = fourFiles(d, {10, 10, 10, 10});
                                 // The file has to go first, as `create_directory` does not
                                 // replace an existing file. The path then exists under the right
                                 // name but is a folder.
                                 fs::remove(p[1]);
                                 fs::create_directory(p[1]);
                                 return p;
                             },
                             "a folder, where a signal file was expected"},
                    DiskCase{"different_lengths",
                             [](const fs::path& d) {
                                 // A single extra sample, 11 against 10, is enough to be refused.
                                 fourFiles(d, {10, 10, 11, 10});
                                 return std::vector<fs::path>{d};
                             },
                             "differ in length"},
                    DiskCase{"empty_files",
                             [](const fs::path& d) {
                                 fourFiles(d, {0, 0, 0, 0});
                                 return std::vector<fs::path>{d};
                             },
                             "the file is empty"},
                    DiskCase{"three_files",
                             [](const fs::path& d) {
                                 auto p = fourFiles(d, {10, 10, 10, 10});
                                 // All four files remain on disk; only the argument list is one
                                 // short, and it is the arguments that the message counts.
                                 p.pop_back();
                                 return p;
                             },
                             "exactly four files (3 given)"},
                    DiskCase{"nothing_given",
                             [](const fs::path&) { return std::vector<fs::path>{}; }, "no input"},
                    DiskCase{"missing_folder",
                             [](const fs::path& d) { return std::vector<fs::path>{d / "nowhere"}; },
                             "exactly four files (1 given)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
