// Whether the program runs from the user's temporary folder, where Windows'
// zip view puts it: the folder comparison, as Windows compares names.

#include "ui/win32/temporary_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const wchar_t* kTemp = L"C:\\Users\\ayse\\AppData\\Local\\Temp";

struct FolderCase {
    const char* name;
    const wchar_t* program;
    const wchar_t* temporary;
    bool inside;
};

class TemporaryFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(TemporaryFolder, TellsAFolderInsideFromOneBeside) {
    EXPECT_EQ(ui::win32::LiesInside(GetParam().program, GetParam().temporary), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryFolder,
    ::testing::Values(
        // Where Windows' zip view starts a program.
        FolderCase{"ZipView", L"C:\\Users\\ayse\\AppData\\Local\\Temp\\Temp1_callerid.zip\\x",
                   kTemp, true},
        FolderCase{"TheFolderItself", kTemp, kTemp, true},
        FolderCase{"OtherCase", L"c:\\users\\AYSE\\appdata\\local\\TEMP\\x", kTemp, true},
        FolderCase{"TrailingSeparator", L"C:\\Users\\ayse\\AppData\\Local\\Temp\\x",
                   L"C:\\Users\\ayse\\AppData\\Local\\Temp\\", true},
        FolderCase{"ForwardSlashes", L"C:/Users/ayse/AppData/Local/Temp/x", kTemp, true},
        FolderCase{"DotDotLeadsOut", L"C:\\Users\\ayse\\AppData\\Local\\Temp\\..\\x", kTemp, false},
        FolderCase{"SameStartOfName", L"C:\\Users\\ayse\\AppData\\Local\\Temp2\\x", kTemp, false},
        FolderCase{"ItsParent", L"C:\\Users\\ayse\\AppData\\Local", kTemp, false},
        FolderCase{"Documents", L"C:\\Users\\ayse\\Documents\\callerid", kTemp, false},
        FolderCase{"OtherDrive", L"D:\\Users\\ayse\\AppData\\Local\\Temp\\x", kTemp, false},
        // A temporary folder at a drive's root would hold every folder of it.
        FolderCase{"TemporaryAtARoot", L"C:\\callerid", L"C:\\", false},
        FolderCase{"NoTemporaryFolder", L"C:\\callerid", L"", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
