#include "device/access_rights.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"

namespace device {
namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* name;
    const char* folder;
    bool read;
};

class UdevReadsFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(UdevReadsFolderTest, KnowsUdevsOwnFolders) {
    EXPECT_EQ(UdevReadsFolder(GetParam().folder), GetParam().read) << GetParam().folder;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UdevReadsFolderTest,
    ::testing::Values(FolderCase{"Usr", "/usr/lib/udev/rules.d", true},
                      FolderCase{"Root", "/lib/udev/rules.d", true},
                      FolderCase{"TrailingSlash", "/usr/lib/udev/rules.d/", true},
                      FolderCase{"Unnormalized", "/usr/bin/../lib/udev/rules.d", true},
                      // cmake --install's default prefix: udev never looks there.
                      FolderCase{"UsrLocal", "/usr/local/lib/udev/rules.d", false},
                      FolderCase{"Opt", "/opt/callerid/lib/udev/rules.d", false},
                      FolderCase{"Relative", "usr/lib/udev/rules.d", false},
                      FolderCase{"MultiarchLibdir", "/usr/lib/x86_64-linux-gnu/udev/rules.d",
                                 false}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// A prefix with an installed program and a source tree with a build folder,
// in a temporary folder; each case places the rule where it says.
struct LocateCase {
    const char* name;
    std::vector<std::string> rules;  // where rule files exist, relative to the root
    const char* executable;          // relative to the root
    const char* expected;            // relative to the root, or absolute when it starts with '!'
};

class LocateUdevRuleTest : public ::testing::TestWithParam<LocateCase> {
  protected:
    void SetUp() override { m_root = fs::canonical(m_scratch.path()); }

    reference::ScratchFolder m_scratch{"udev-rule"};
    fs::path m_root;
};

TEST_P(LocateUdevRuleTest, NamesTheRuleWhereItIs) {
    const LocateCase& c = GetParam();
    for (const std::string& rule : c.rules) {
        fs::create_directories((m_root / rule).parent_path());
        std::ofstream(m_root / rule) << "# rule\n";
    }
    const UdevRule found = LocateUdevRule(m_root / c.executable, m_root / "src");
    const std::string expected = c.expected;
    if (expected.front() == '!') {
        EXPECT_EQ(found.path, fs::path(expected.substr(1)));
    } else {
        EXPECT_EQ(found.path, m_root / expected);
    }
    // Nothing under a temporary folder is read by udev.
    EXPECT_FALSE(found.readByUdev);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocateUdevRuleTest,
    ::testing::Values(LocateCase{"InstalledBesideProgram",
                                 {"prefix/lib/udev/rules.d/70-callerid-recorder.rules"},
                                 "prefix/bin/callerid-recorder",
                                 "prefix/lib/udev/rules.d/70-callerid-recorder.rules"},
                      LocateCase{"InstalledWinsOverTree",
                                 {"prefix/lib/udev/rules.d/70-callerid-recorder.rules",
                                  "src/packaging/linux/70-callerid-recorder.rules"},
                                 "prefix/bin/callerid-recorder",
                                 "prefix/lib/udev/rules.d/70-callerid-recorder.rules"},
                      LocateCase{"RunFromBuildFolder",
                                 {"src/packaging/linux/70-callerid-recorder.rules"},
                                 "src/build/ui/callerid-recorder",
                                 "src/packaging/linux/70-callerid-recorder.rules"},
                      // A folder (not a file) of that name is no rule.
                      LocateCase{"FolderOfThatName",
                                 {"prefix/lib/udev/rules.d/70-callerid-recorder.rules/x",
                                  "src/packaging/linux/70-callerid-recorder.rules"},
                                 "prefix/bin/callerid-recorder",
                                 "src/packaging/linux/70-callerid-recorder.rules"},
                      // Moved away from both: the name in the sources, relative.
                      LocateCase{"NowhereToBeFound",
                                 {},
                                 "elsewhere/callerid-recorder",
                                 "!packaging/linux/70-callerid-recorder.rules"}),
    [](const ::testing::TestParamInfo<LocateCase>& info) { return info.param.name; });

struct AdviceCase {
    const char* name;
    UdevRule rule;
    const char* expected;
};

class AccessRightsAdviceTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(AccessRightsAdviceTest, NamesTheRuleAndTwoCommands) {
    EXPECT_EQ(AccessRightsAdvice(GetParam().rule), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessRightsAdviceTest,
    ::testing::Values(
        // The package's rule is where udev reads it: a reload and a fresh
        // look at the plugged-in devices apply it.
        AdviceCase{"InstalledUnderUsr",
                   {"/usr/lib/udev/rules.d/70-callerid-recorder.rules", true},
                   "The rule that allows it is installed as "
                   "/usr/lib/udev/rules.d/70-callerid-recorder.rules; to apply it, run "
                   "'sudo udevadm control --reload' and "
                   "'sudo udevadm trigger --subsystem-match=hidraw'."},
        AdviceCase{"InstalledUnderUsrLocal",
                   {"/usr/local/lib/udev/rules.d/70-callerid-recorder.rules", false},
                   "To allow it, run 'sudo install -m 644 "
                   "/usr/local/lib/udev/rules.d/70-callerid-recorder.rules /etc/udev/rules.d/' "
                   "and 'sudo udevadm control --reload', then plug the device in again."},
        AdviceCase{
            "SourceTree",
            {"/home/ayse/callerid-recorder/packaging/linux/70-callerid-recorder.rules", false},
            "To allow it, run 'sudo install -m 644 "
            "/home/ayse/callerid-recorder/packaging/linux/70-callerid-recorder.rules "
            "/etc/udev/rules.d/' and 'sudo udevadm control --reload', then plug the "
            "device in again."},
        // Pasted into a shell, a path with blanks or a $ must stay one word.
        AdviceCase{"PathNeedingQuotes",
                   {"/home/ayse/My $rc/packaging/linux/70-callerid-recorder.rules", false},
                   "To allow it, run 'sudo install -m 644 "
                   "\"/home/ayse/My \\$rc/packaging/linux/70-callerid-recorder.rules\" "
                   "/etc/udev/rules.d/' and 'sudo udevadm control --reload', then plug the "
                   "device in again."}),
    [](const ::testing::TestParamInfo<AdviceCase>& info) { return info.param.name; });

// The program's own lookup: a test binary runs from the build folder, so it
// finds this tree's rule.
TEST(UdevRuleOfThisProcessTest, FindsTheTreesRule) {
    const UdevRule found = LocateUdevRule();
    EXPECT_EQ(found.path.filename(), kUdevRuleFileName);
    EXPECT_TRUE(fs::is_regular_file(found.path)) << found.path;
    EXPECT_EQ(found.path.parent_path().filename(), "linux");
    EXPECT_FALSE(found.readByUdev);
}

}  // namespace
}  // namespace device
