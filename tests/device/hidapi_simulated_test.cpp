// The hidapi backend over the simulated hidapi, linked in place of the real
// one (on Windows its hidapi.dll lies beside the test): the strings, the
// report layout the backend reads, and how a failed open is told apart, as
// the platform's hidapi hands them over.

#include "device/hidapi_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/open_error.h"
#include "device/report_descriptor.h"
#include "device/tnrhid.h"
#include "hidsim.h"
#include "tests/device/test_support.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

namespace device {
namespace test {
// Of the reports a device sent before it went away and nobody read yet, how
// many the platform still hands over (kept_past_unplug_<platform>.cpp).
extern const std::size_t kReportsKeptPastUnplug;
}  // namespace test

namespace {

namespace fs = std::filesystem;

// Three devices: numbered, unnumbered (with a product name beyond ASCII),
// and one that always refuses to open for lack of rights.
const char* const kScenario = R"(log-reports no
device numbered
path "sim/numbered"
product "Ravdok - Caller ID Device"
manufacturer "Ornivex"
vid 0x0403
pid 0xBC07
report-id 3
report-length 65
plug 0 -
rate 0
signal synthetic 1

device unnumbered
path "sim/unnumbered"
product "Çağrı kutusu"
manufacturer "Ornivex"
vid 0x0403
pid 0xBC07
report-id none
report-length 33
plug 0 -
rate 0
signal synthetic 2

device refusing
path "sim/refusing"
product "Veriviz - Caller ID Device"
manufacturer "Ornivex"
vid 0x0403
pid 0xBC07
report-id none
report-length 65
plug 0 -
rate 0
signal synthetic 3
open-fail always
)";

class SimulatedHidapi : public ::testing::Test {
  protected:
    void SetUp() override {
        m_dir = m_scratch.path();
        std::ofstream(m_dir / "scenario") << kScenario;
        test_support::setEnvironment("HIDSIM_SCENARIO", (m_dir / "scenario").string());
        test_support::setEnvironment("HIDSIM_LOG_DIR", "");
        ASSERT_EQ(hidsim_restart(), 0);
        m_backend = MakeHidapiBackend();
    }
    void TearDown() override { m_backend.reset(); }

    reference::ScratchFolder m_scratch{"hidapi-simulated"};
    fs::path m_dir;
    std::unique_ptr<HidBackend> m_backend;
};

TEST_F(SimulatedHidapi, ListsEveryDeviceWithItsStringsInUtf8) {
    const std::vector<DeviceInfo> devices = m_backend->enumerate();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].path, "sim/numbered");
    EXPECT_EQ(devices[0].product, "Ravdok - Caller ID Device");
    EXPECT_EQ(devices[0].manufacturer, "Ornivex");
    EXPECT_EQ(devices[0].vendorId, 0x0403);
    EXPECT_EQ(devices[0].productId, 0xBC07);
    EXPECT_EQ(devices[1].product,
              "\xc3\x87"
              "a\xc4\x9f"
              "r\xc4\xb1 kutusu");
}

struct LayoutCase {
    const char* name;
    const char* path;
    bool numbered;
    std::size_t inputReportLength;
    int firstReadLength;  // what hidapi hands over: no ID byte when unnumbered
};

class SimulatedLayout : public SimulatedHidapi, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SimulatedLayout, ReadsTheLayoutAndTheReports) {
    const LayoutCase& c = GetParam();
    std::unique_ptr<HidHandle> handle = m_backend->open(c.path, true);
    const auto layout = parseReportDescriptor(handle->reportDescriptor());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->inputReportLength, c.inputReportLength);
    std::vector<std::uint8_t> report(100);
    EXPECT_EQ(handle->read(report.data(), report.size(), 1000), c.firstReadLength);
}

INSTANTIATE_TEST_SUITE_P(Devices, SimulatedLayout,
                         ::testing::Values(LayoutCase{"Numbered", "sim/numbered", true, 65, 65},
                                           LayoutCase{"Unnumbered", "sim/unnumbered", false, 33,
                                                      32}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenFailureCase {
    const char* name;
    const char* path;
    OpenError::Reason reason;
};

class SimulatedOpenFailure : public SimulatedHidapi,
                             public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(SimulatedOpenFailure, TellsALackOfRightsFromTheRest) {
    const OpenFailureCase& c = GetParam();
    try {
        m_backend->open(c.path, true);
        FAIL() << "opened " << c.path;
    } catch (const OpenError& e) {
        EXPECT_EQ(e.reason(), c.reason) << e.what();
        EXPECT_EQ(e.devicePath(), c.path);
        EXPECT_STRNE(e.what(), "") << "no message";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SimulatedOpenFailure,
                         ::testing::Values(OpenFailureCase{"Refused", "sim/refusing",
                                                           OpenError::Reason::PermissionDenied},
                                           OpenFailureCase{"Missing", "sim/missing",
                                                           OpenError::Reason::Other}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device sending 1000 reports a second that is unplugged after one second.
const char* const kUnplugged = R"(log-reports no
device paced
path "sim/paced"
identity supported
report-id 1
report-length 65
plug 0 1
rate 1000
signal synthetic 4
)";

TEST(SimulatedUnplug, ReportsQueuedBeforeTheUnplugStillComeThenEveryReadFails) {
    reference::ScratchFolder scratch("hidapi-unplugged");
    std::ofstream(scratch.path() / "scenario") << kUnplugged;
    test_support::setEnvironment("HIDSIM_SCENARIO", (scratch.path() / "scenario").string());
    test_support::setEnvironment("HIDSIM_LOG_DIR", "");
    ASSERT_EQ(hidsim_restart(), 0);
    std::unique_ptr<HidBackend> backend = MakeHidapiBackend();
    std::unique_ptr<HidHandle> handle = backend->open("sim/paced", true);
    // Nobody reads until the device is gone: what it sent meanwhile waits in
    // the queue, as much of it as the platform keeps.
    ASSERT_TRUE(test::waitUntil([&] { return backend->enumerate().empty(); }));

    std::vector<std::uint8_t> report(65);
    std::size_t reports = 0;
    int got = 0;
    while (reports <= 1000 && (got = handle->read(report.data(), report.size(), 50)) > 0) {
        EXPECT_EQ(got, 65);
        ++reports;
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(reports, test::kReportsKeptPastUnplug);
    EXPECT_EQ(handle->read(report.data(), report.size(), 50), -1) << "the handle stays failed";
}

}  // namespace
}  // namespace device
