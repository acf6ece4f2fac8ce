// The page's face on the analysis gives what the program gives for the same
// four files: the same JSON, the same exit status, the same reason for
// files that are not a recording.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "inspect/page/page_api.h"
#include "program_run.h"
#include "recorded_set.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

std::string output(int which) {
    return {reinterpret_cast<const char*>(cid_output(which)), cid_output_size(which)};
}

struct File {
    std::string name, bytes;
};

int analyseInPage(const std::vector<File>& files) {
    cid_reset();
    for (const auto& f : files)
        cid_add_file(f.name.data(), f.name.size(),
                     reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size());
    return cid_analyse(0);
}

// The program in the files' folder, given their names: as support runs it.
inspect_run::Run analyseInProgram(const fs::path& dir, const std::vector<File>& files) {
    std::string names;
    for (const auto& f : files) {
        std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
        names += " " + inspect_run::quoted(f.name);
    }
    return inspect_run::inspect(dir, "--json --no-wav --no-pictures --no-html" + names);
}

std::vector<File> filesOf(const inspect::SignalSet& set) {
    std::vector<File> files;
    for (int c = 0; c < inspect::kChannels; ++c)
        files.push_back({"sinyal" + std::to_string(c) + ".dat",
                         std::string(set.channels[c].begin(), set.channels[c].end())});
    return files;
}

TEST(PageApi, GivesTheProgramsJsonAndStatus) {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.rings = {{1, 0.3, 1.5}};
    plan.ringOnChannel0 = false;
    plan.burstStart = 2.3;
    plan.seconds = 4;
    auto files = filesOf(inspect::recorded(plan));
    std::swap(files[0], files[2]);  // the names, not the order, give the channels
    reference::ScratchFolder scratch("callerid-inspect-page-api");
    const auto program = analyseInProgram(scratch.path(), files);
    ASSERT_EQ(program.err, "");
    EXPECT_EQ(analyseInPage(files), program.status);
    EXPECT_EQ(program.status, 0);
    EXPECT_EQ(output(kCidJson), program.out);
    EXPECT_EQ(output(kCidError), "");
    // The page's own: the report with its players, and the WAVs they name.
    const auto html = output(kCidHtml);
    EXPECT_NE(html.find("id=\"verdict\" class=\"verdict valid\""), std::string::npos);
    EXPECT_NE(html.find("src=\"sinyal3.wav\""), std::string::npos);
    // The page has no folder beside it: its WAVs are downloads.
    EXPECT_EQ(html.find("beside this page)"), std::string::npos);
    EXPECT_NE(html.find("the WAV files offered for download"), std::string::npos);
    for (int c = 0; c < inspect::kChannels; ++c)
        EXPECT_EQ(output(kCidWav0 + c).substr(0, 4), "RIFF");
}

struct BadFiles {
    const char* name;
    std::vector<File> files;
};

class PageApiBadFiles : public testing::TestWithParam<BadFiles> {};

// The program's one line on its standard error, less its own name.
TEST_P(PageApiBadFiles, SayWhyInTheProgramsWords) {
    reference::ScratchFolder scratch("callerid-inspect-page-api");
    const auto program = analyseInProgram(scratch.path(), GetParam().files);
    ASSERT_EQ(program.status, 2);
    EXPECT_EQ(analyseInPage(GetParam().files), 2);
    EXPECT_EQ("callerid-inspect: " + output(kCidError) + "\n", program.err);
    EXPECT_EQ(output(kCidJson), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageApiBadFiles,
    testing::Values(BadFiles{"empty",
                             {{"sinyal0.dat", "ab"},
                              {"sinyal1.dat", ""},
                              {"sinyal2.dat", "ab"},
                              {"sinyal3.dat", "ab"}}},
                    BadFiles{"lengths_differ",
                             {{"sinyal0.dat", "abc"},
                              {"sinyal1.dat", "ab"},
                              {"sinyal2.dat", "ab"},
                              {"sinyal3.dat", "ab"}}},
                    BadFiles{"too_long",
                             {{"sinyal0.dat", std::string(inspect::kMaxSamples + 1, 'x')},
                              {"sinyal1.dat", "ab"},
                              {"sinyal2.dat", "ab"},
                              {"sinyal3.dat", "ab"}}},
                    BadFiles{"other_names",
                             {{"a.dat", ""}, {"b.dat", "x"}, {"c.dat", "x"}, {"d.dat", "x"}}}),
    [](const auto& info) { return info.param.name; });

TEST(PageApi, SaysHowManyFilesItWants) {
    EXPECT_EQ(analyseInPage({{"sinyal0.dat", "ab"}, {"sinyal1.dat", "ab"}}), 2);
    EXPECT_NE(output(kCidError).find("(2 given)"), std::string::npos) << output(kCidError);
}

}  // namespace
