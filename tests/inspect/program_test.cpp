// The program as a support engineer runs it: exit status 2 and one clear
// line for bad input, 0 or 1 after a report, and its files.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <array>
#include <fstream>
#include <functional>

#include "dtmf_audio.h"
#include "program_run.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using inspect_run::inspect;
using inspect_run::slurp;

void writeSet(const fs::path& dir, std::array<std::size_t, 4> lengths) {
    fs::create_directories(dir);
    for (int c = 0; c < 4; ++c)
        std::ofstream(dir / ("sinyal" + std::to_string(c) + ".dat"), std::ios::binary)
            << std::string(lengths[c], '\x80');
}

struct BadCase {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    const char* args;
    const char* message;  // a part of the one line on stderr
};

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, ExitsWithTwoAndSaysWhy) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    GetParam().setUp(scratch.path());
    const auto r = inspect(scratch.path(), GetParam().args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("callerid-inspect: ", 0), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInput,
    testing::Values(BadCase{"missing_folder", [](const fs::path&) {}, "rec", "exactly four files"},
                    BadCase{"empty_folder",
                            [](const fs::path& d) { fs::create_directory(d / "rec"); }, "rec",
                            "sinyal0.dat: no such file"},
                    BadCase{"empty_files",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {0, 0, 0, 0});
                            },
                            "rec", "the file is empty"},
                    BadCase{"different_lengths",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {100, 100, 100, 99});
                            },
                            "rec", "differ in length"},
                    BadCase{"a_folder_among_the_files",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {100, 100, 100, 100});
                                fs::remove(d / "rec" / "sinyal1.dat");
                                fs::create_directory(d / "rec" / "sinyal1.dat");
                            },
                            "rec/sinyal0.dat rec/sinyal1.dat rec/sinyal2.dat rec/sinyal3.dat",
                            "a folder, where a signal file was expected"},
                    // Said with its whole length, though read no further than needed.
                    BadCase{"far_too_long",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {10000000, 100, 100, 100});
                            },
                            "rec", "sinyal0.dat: 10000000 bytes, far more than a recording holds"},
                    BadCase{"bad_rate",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {100, 100, 100, 100});
                            },
                            "--rate 7,2 rec", "not a rate"},
                    // Its bytes could not go where the page is made: no page
                    // at all, never a page cut short under its own name.
                    BadCase{"page_cannot_be_written",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {100, 100, 100, 100});
                                fs::create_directories(d / "rec-inspect" / "report.html.part");
                            },
                            "rec", "report.html: could not be written"},
                    BadCase{"no_arguments", [](const fs::path&) {}, "", "no input"},
                    BadCase{"output_folder_is_a_file",
                            [](const fs::path& d) {
                                writeSet(d / "rec", {100, 100, 100, 100});
                                std::ofstream(d / "blocked") << "x";
                            },
                            "--out blocked rec", "cannot make the output folder"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, ReportsEvenWhenTheOutputFolderCannotBeMade) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    writeSet(scratch.path() / "rec", {100, 100, 100, 100});
    std::ofstream(scratch.path() / "blocked") << "x";
    const auto r = inspect(scratch.path(), "--json --out blocked rec");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("\"verdict\": \"no-signal\""), std::string::npos) << r.out;
}

TEST(Program, WritesItsFilesBesideTheInput) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    writeSet(scratch.path() / "rec", {7200, 7200, 7200, 7200});
    const auto r = inspect(scratch.path(), "rec");
    EXPECT_EQ(r.status, 1) << r.err;  // no message in silence
    EXPECT_EQ(r.out.rfind("Verdict: the files hold no signal at all\n", 0), 0u) << r.out;
    for (const char* f : {"sinyal0.wav", "sinyal3.wav", "overview.svg", "report.html"})
        EXPECT_TRUE(fs::is_regular_file(scratch.path() / "rec-inspect" / f)) << f;
    // The WAV as another reader takes it: a second of 16-bit mono at 8 kHz.
    SF_INFO info{};
    SNDFILE* wav =
        sf_open((scratch.path() / "rec-inspect" / "sinyal0.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NEAR(static_cast<double>(info.frames), 8000, 80);
    sf_close(wav);
    EXPECT_NE(r.out.find("raw_analog:samplerate=7200:format=U8"), std::string::npos) << r.out;
}

// DTMF has no checksum: a number with a digit lost on the line must not
// pass as valid, in the exit status, the JSON, the text or the page.
TEST(Program, AnIncompleteDtmfNumberExitsWithOne) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    auto sent = dtmfaudio::digits("A02498970332C");
    sent[5].gain = 0;  // the number's fifth digit: its slot stays silent
    const auto ch = dtmfaudio::channels(sent, dtmfaudio::Line{});
    fs::create_directories(scratch.path() / "rec");
    for (int c = 0; c < 4; ++c)
        std::ofstream(scratch.path() / "rec" / ("sinyal" + std::to_string(c) + ".dat"),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(ch[c].data()), std::streamsize(ch[c].size()));
    const auto json = inspect(scratch.path(), "--json --no-wav --no-png --out out rec");
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_NE(json.out.find("\"verdict\": \"incomplete\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"heard\": \"0249?970332\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"incomplete\": true"), std::string::npos) << json.out;
    const auto text = inspect(scratch.path(), "--no-wav --no-pictures --out out rec");
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.out.find("a valid caller-ID message"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("heard:     0249?970332"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("digit 5 missing"), std::string::npos) << text.out;
    const auto page = slurp(scratch.path() / "out" / "report.html");
    EXPECT_NE(page.find("class=\"verdict incomplete\""), std::string::npos);
    EXPECT_NE(page.find("0249?970332"), std::string::npos);
}

// Run as root, in a container or from a script, with no desktop session:
// no HOME, no XDG_RUNTIME_DIR, no DISPLAY. Qt, which draws the pictures,
// has its say about that; the standard error must hold the inspector's own
// lines alone: one for bad input, none after a report.
struct BareCase {
    const char* name;
    std::array<std::size_t, 4> lengths;
    int status;
    std::size_t lines;  // on the standard error, each the inspector's own
};

class WithoutASession : public testing::TestWithParam<BareCase> {};

TEST_P(WithoutASession, SaysOnlyItsOwnLines) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    writeSet(scratch.path() / "rec", GetParam().lengths);
    const auto r = inspect(scratch.path(), "rec", "env -i");
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    std::istringstream err(r.err);
    std::size_t lines = 0;
    for (std::string line; std::getline(err, line); ++lines)
        EXPECT_EQ(line.rfind("callerid-inspect: ", 0), 0u) << line;
    EXPECT_EQ(lines, GetParam().lines) << r.err;
    if (r.status == 1) {
        EXPECT_TRUE(fs::is_regular_file(scratch.path() / "rec-inspect" / "report.html"));
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WithoutASession,
                         testing::Values(BareCase{"bad_input", {7200, 7200, 7200, 0}, 2, 1},
                                         BareCase{"good_files", {7200, 7200, 7200, 7200}, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, WritesNothingWhenAskedNot) {
    reference::ScratchFolder scratch("callerid-inspect-program");
    writeSet(scratch.path() / "rec", {100, 100, 100, 100});
    const auto r = inspect(scratch.path(), "--no-wav --no-pictures --no-html rec");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(fs::exists(scratch.path() / "rec-inspect"));
}

}  // namespace
