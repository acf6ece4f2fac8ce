#include "device/hidapi_backend.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/open_error.h"
#include "device/report_descriptor.h"
#include "device/sysfs_descriptor.h"
#include "device/tnrhid.h"

namespace device {
namespace {

namespace fs = std::filesystem;

// Needs no hardware: whatever HID devices this machine has (often none).
TEST(HidapiBackendTest, EnumeratesAndRefusesUnknownPath) {
    std::unique_ptr<HidBackend> backend = MakeHidapiBackend();
    const std::vector<DeviceInfo> devices = backend->enumerate();
    for (const DeviceInfo& d : devices) EXPECT_FALSE(d.path.empty());

    TnrHid link(*backend);
    link.RefreshDeviceList();
    EXPECT_LE(link.DeviceCount(), static_cast<int>(devices.size()));

    try {
        backend->open("/dev/hidraw-does-not-exist", true);
        FAIL() << "opened a path that does not exist";
    } catch (const OpenError& e) {
        EXPECT_EQ(e.reason(), OpenError::Reason::Other);
        EXPECT_EQ(e.devicePath(), "/dev/hidraw-does-not-exist");
    }
}

struct PathCase {
    std::string name;
    std::string devicePath;
    std::optional<std::string> expected;  // relative to the sysfs root
};

class SysfsPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SysfsPathTest, MapsHidrawNodes) {
    const PathCase& c = GetParam();
    const auto path = sysfsReportDescriptorPath(c.devicePath, "sysroot");
    if (c.expected) {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(*path, fs::path("sysroot") / *c.expected);
    } else {
        EXPECT_FALSE(path.has_value()) << *path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SysfsPathTest,
    ::testing::Values(PathCase{"Hidraw", "/dev/hidraw12",
                               "class/hidraw/hidraw12/device/report_descriptor"},
                      PathCase{"NoNumber", "/dev/hidraw", std::nullopt},
                      PathCase{"NotANumber", "/dev/hidraw1/../sda", std::nullopt},
                      PathCase{"LibusbStyle", "1-1.4:1.0", std::nullopt},
                      PathCase{"OtherNode", "/dev/usb/hiddev0", std::nullopt}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

// Descriptors in the form sysfs hands them out: raw bytes in a file.
struct SysfsFileCase {
    std::string name;
    std::string file;  // in the test data folder
    bool numbered;
    std::size_t inputReportLength;
};

class SysfsDescriptorTest : public ::testing::TestWithParam<SysfsFileCase> {};

TEST_P(SysfsDescriptorTest, ReadsAndParsesDescriptorFile) {
    const SysfsFileCase& c = GetParam();
    // A sysfs tree of one hidraw node in a scratch folder.
    const fs::path root = fs::temp_directory_path() / ("callerid-sysfs-" + c.name);
    fs::remove_all(root);
    const fs::path node = root / "class/hidraw/hidraw7/device";
    fs::create_directories(node);
    fs::copy_file(fs::path(CALLERID_TEST_DATA_DIR) / c.file, node / "report_descriptor");

    const auto file = sysfsReportDescriptorPath("/dev/hidraw7", root);
    ASSERT_TRUE(file.has_value());
    const std::vector<std::uint8_t> bytes = readReportDescriptorFile(*file);
    fs::remove_all(root);
    ASSERT_FALSE(bytes.empty());
    const auto layout = parseReportDescriptor(bytes);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->inputReportLength, c.inputReportLength);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SysfsDescriptorTest,
    ::testing::Values(
        // Vendor page, 64-byte input and output reports, no report IDs.
        SysfsFileCase{"Unnumbered64", "hid_unnumbered_64.bin", false, 65},
        // Report ID 1: 32 input bytes; ID 2: 62 input bytes; ID 3: feature.
        SysfsFileCase{"NumberedThreeReports", "hid_numbered_3_reports.bin", true, 63}),
    [](const ::testing::TestParamInfo<SysfsFileCase>& info) { return info.param.name; });

TEST(SysfsDescriptorTest, MissingFileGivesNothing) {
    EXPECT_TRUE(readReportDescriptorFile("no-such-folder/report_descriptor").empty());
}

// Every descriptor this machine's kernel exposes must parse.
TEST(SysfsDescriptorTest, ParsesThisMachinesDescriptors) {
    const fs::path hidraw = "/sys/class/hidraw";
    std::error_code ec;
    int parsed = 0;
    for (const auto& entry : fs::directory_iterator(hidraw, ec)) {
        const std::vector<std::uint8_t> bytes =
            readReportDescriptorFile(entry.path() / "device" / "report_descriptor");
        if (bytes.empty()) continue;
        EXPECT_TRUE(parseReportDescriptor(bytes).has_value()) << entry.path();
        ++parsed;
    }
    if (parsed == 0) GTEST_SKIP() << "no hidraw devices here";
}

}  // namespace
}  // namespace device
