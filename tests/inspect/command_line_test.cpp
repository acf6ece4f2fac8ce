/*
 * Runs argument lists through ParseCommandLine and checks which of its two results comes back: the
 * parsed Options or a UsageError whose message says why. One table holds both kinds of row, and a
 * single test body branches on whether the row names an error. A separate test fixes the folder
 * DefaultOutputFolder derives from the inputs when given a folder or a set of files.
 */
#include <gtest/gtest.h>

#include "inspect/program/command_line.h"

namespace inspect {
namespace {

struct Case {
    // Becomes the test's name through the generator below, so it must be unique in the table and
    // made of letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    const char* error;  // part of it; nullptr: accepted
    std::optional<double> rate;
    bool json, wav, pictures;
    std::size_t inputs;
    // Last and defaulted, so a row names it just where HTML is turned off.
    bool html = true;
};

class CommandLine : public testing::TestWithParam<Case> {};

TEST_P(CommandLine, ParsesOrSaysWhy) {
    const auto& c = GetParam();
    const auto r = ParseCommandLine(c.args);
    // An error row ends here, so the option values and input count it carries are placeholders
    // that are not compared.
    if (c.error) {
        ASSERT_TRUE(std::holds_alternative<UsageError>(r));
        EXPECT_NE(std::get<UsageError>(r).message.find(c.error), std::string::npos)
            << std::get<UsageError>(r).message;
        return;
    }
    // The streamed std::get runs just when the assertion fails, when the variant holds the
    // UsageError; on success it is not evaluated.
    ASSERT_TRUE(std::holds_alternative<Options>(r)) << std::get<UsageError>(r).message;
    const auto& o = std::get<Options>(r);
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.json, c.json);
    EXPECT_EQ(o.wav, c.wav);
    EXPECT_EQ(o.pictures, c.pictures);
    EXPECT_EQ(o.html, c.html);
    EXPECT_EQ(o.inputs.size(), c.inputs);
}

// In "everything" the word after --out is its value, so "o" is not an input and a to d make 4. In
// "rate_auto" the later --rate wins: auto clears the 7000 and leaves no rate.
INSTANTIATE_TEST_SUITE_P(
    Args, CommandLine,
    testing::Values(
        Case{"folder", {"rec"}, nullptr, std::nullopt, false, true, true, 1},
        Case{"everything",
             {"--rate", "7150.5", "--json", "--no-wav", "--no-png", "--out", "o", "a", "b", "c",
              "d"},
             nullptr,
             7150.5,
             true,
             false,
             false,
             4},
        Case{"no_html", {"--no-html", "rec"}, nullptr, std::nullopt, false, true, true, 1, false},
        Case{"no_pictures", {"--no-pictures", "rec"}, nullptr, std::nullopt, false, true, false, 1},
        Case{"rate_auto",
             {"--rate", "7000", "--rate", "auto", "r"},
             nullptr,
             std::nullopt,
             false,
             true,
             true,
             1},
        Case{"dash_name_after_double_dash",
             {"--", "--json"},
             nullptr,
             std::nullopt,
             false,
             true,
             true,
             1},
        Case{"no_input", {"--json"}, "no input", {}, false, false, false, 0},
        Case{"rate_missing", {"r", "--rate"}, "--rate needs a value", {}, false, false, false, 0},
        Case{"rate_words", {"--rate", "fast", "r"}, "not a rate", {}, false, false, false, 0},
        Case{"rate_trailing", {"--rate", "7200x", "r"}, "not a rate", {}, false, false, false, 0},
        Case{"rate_zero", {"--rate", "0", "r"}, "not a rate", {}, false, false, false, 0},
        Case{"rate_nan", {"--rate", "nan", "r"}, "not a rate", {}, false, false, false, 0},
        Case{"out_missing", {"r", "--out"}, "--out needs a folder", {}, false, false, false, 0},
        Case{"unknown", {"--wav", "r"}, "unknown option --wav", {}, false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DefaultOutputFolder, LiesBesideTheInput) {
    EXPECT_EQ(DefaultOutputFolder({"cases/rec"}), std::filesystem::path("cases/rec-inspect"));
    // A path ending in a slash has an empty file name, so adding the suffix to it as it stands
    // would give "cases/rec/-inspect", a folder inside the input.
    EXPECT_EQ(DefaultOutputFolder({"cases/rec/"}), std::filesystem::path("cases/rec-inspect"));
    EXPECT_EQ(
        DefaultOutputFolder({"a/sinyal0.dat", "a/sinyal1.dat", "a/sinyal2.dat", "a/sinyal3.dat"}),
        std::filesystem::path("a/inspect"));
}

}  // namespace
}  // namespace inspect
