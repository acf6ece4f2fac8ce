// The simulator on its own, linked directly: the scenario parser, the report
// descriptor, the signal generator, and the hidapi calls over a scenario.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_test.h"
#include "descriptor.h"
#include "device/supported_device.h"
#include "hidsim.h"
#include "platform.h"
#include "scenario.h"
#include "signal_source.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using hidsim_test::Api;
using hidsim_test::Handle;
using hidsim_test::kDevice;
using hidsim_test::withLine;

namespace {

hidsim::Scenario parse(const std::string& text, const fs::path& base = ".") {
    std::istringstream in(text);
    return hidsim::parseScenario(in, base);
}

// ---------------------------------------------------------------- parser

struct BadScenario {
    const char* name;
    std::string text;
    int line;
    const char* message;  // a part of the message
};

class ScenarioRejects : public testing::TestWithParam<BadScenario> {};

TEST_P(ScenarioRejects, NamesTheLine) {
    const BadScenario& c = GetParam();
    try {
        parse(c.text);
        FAIL() << "accepted";
    } catch (const hidsim::ScenarioError& e) {
        EXPECT_EQ(e.line(), c.line) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioRejects,
    testing::Values(
        BadScenario{"UnknownKey", withLine(kDevice, "rate 0", "rat 0"), 10, "unknown key 'rat'"},
        BadScenario{"UnquotedProduct",
                    withLine(kDevice, "product \"Ravdok - Caller ID Device\"", "product Ravdok"), 3,
                    "quoted string"},
        BadScenario{"UnterminatedQuote",
                    withLine(kDevice, "manufacturer \"Ornivex\"", "manufacturer \"Ornivex"), 4,
                    "unterminated"},
        BadScenario{"VidTooLarge", withLine(kDevice, "vid 0x0403", "vid 0x10000"), 5,
                    "out of range"},
        BadScenario{"PidNotANumber", withLine(kDevice, "pid 0xBC07", "pid BC07"), 6,
                    "not an integer"},
        BadScenario{"ReportIdZero", withLine(kDevice, "report-id 1", "report-id 0"), 7,
                    "out of range"},
        BadScenario{"ReportLengthOne", withLine(kDevice, "report-length 65", "report-length 1"), 8,
                    "out of range"},
        BadScenario{"PlugEndsBeforeStart", withLine(kDevice, "plug 0 -", "plug 2 1"), 9,
                    "end after it starts"},
        BadScenario{"PlugOverlaps", withLine(kDevice, "plug 0 -", "plug 0 2\nplug 1.5 3"), 10,
                    "overlap"},
        BadScenario{"NegativeTime", withLine(kDevice, "plug 0 -", "plug -1 2"), 9, "seconds"},
        BadScenario{"ExtraValue", withLine(kDevice, "rate 0", "rate 0 1"), 10, "expected"},
        BadScenario{"RepeatedKey", withLine(kDevice, "rate 0", "rate 0\nrate 5"), 11, "twice"},
        BadScenario{"MissingPid", withLine(kDevice, "pid 0xBC07\n", ""), 1, "lacks 'pid'"},
        BadScenario{"NoPlug", withLine(kDevice, "plug 0 -\n", ""), 1, "lacks a 'plug'"},
        BadScenario{"KeyBeforeDevice", "rate 5\n" + std::string(kDevice), 1,
                    "before the first 'device'"},
        BadScenario{"SamePathTwice",
                    std::string(kDevice) + withLine(kDevice, "device ravdok", "device other"), 12,
                    "used by two devices"},
        BadScenario{"BadSignal", withLine(kDevice, "signal synthetic 1", "signal sine 1"), 11,
                    "signal synthetic"},
        BadScenario{"MissingSignalFile",
                    withLine(kDevice, "signal synthetic 1", "signal file \"no-such-file.bin\""), 11,
                    "cannot read"},
        // The scenario's own folder, not a file: reading it must not escape
        // as anything but a ScenarioError.
        BadScenario{"SignalFileIsAFolder",
                    withLine(kDevice, "signal synthetic 1", "signal file \"\""), 11, "not a file"},
        // The system would open the name cut at the NUL: another file.
        BadScenario{"SignalFileNameWithNul",
                    withLine(kDevice, "signal synthetic 1",
                             std::string("signal file \"sig") + '\0' + ".bin\""),
                    11, "NUL"},
        BadScenario{"TimeBeyondDouble",
                    withLine(kDevice, "plug 0 -", "plug 0 1" + std::string(400, '0')), 9,
                    "out of range"},
        BadScenario{"TimeBelowDouble",
                    withLine(kDevice, "plug 0 -", "plug 0." + std::string(400, '0') + "1 -"), 9,
                    "out of range"},
        BadScenario{"BadDeviceName", withLine(kDevice, "device ravdok", "device rav dok"), 1,
                    "expected"},
        BadScenario{"UnknownIdentity", withLine(kDevice, "rate 0", "rate 0\nidentity acme"), 11,
                    "identity"}),
    [](const testing::TestParamInfo<BadScenario>& info) { return info.param.name; });

// `identity supported` is the one place scenarios take the supported
// device from; a key given as well wins.
TEST(Scenario, IdentitySupportedFillsInWhatIsNotGiven) {
    const auto shared = hidsim::loadScenario(HIDSIM_SHARED_SCENARIO);
    ASSERT_EQ(shared.devices.size(), 1u);
    const auto& d = shared.devices[0];
    EXPECT_EQ(d.product, device::supported::kNames[0]);
    EXPECT_EQ(d.manufacturer, device::supported::kManufacturer);
    EXPECT_EQ(d.vendorId, device::supported::kVendorId);
    EXPECT_EQ(d.productId, device::supported::kProductId);

    const auto changed = parse(withLine(
        withLine(kDevice, "product \"Ravdok - Caller ID Device\"\n", "identity supported\n"),
        "pid 0xBC07", "pid 0xBC08"));
    EXPECT_EQ(changed.devices.at(0).product, device::supported::kNames[0]);
    EXPECT_EQ(changed.devices.at(0).productId, 0xBC08);
}

TEST(Scenario, ReadsEveryKey) {
    const auto s = parse(R"(log-reports no
# two devices
device a
path "p a"
product " Ravdok \"x\" \\ "   # a comment
manufacturer ""
serial "S1"
vid 1027
pid 0xbc07
report-id none
report-length 4096
plug 0.5 1
plug 1 2.25
plug 3 -
rate 450
open-fail always
read-fail-after 10
listed 3
queue unbounded
signal synthetic 4294967295
device b
path "p b"
product "B"
manufacturer "M"
vid 0
pid 0
report-id 255
report-length 2
plug 0 -
rate 0
open-fail 2
queue 5
signal synthetic 0
)");
    EXPECT_FALSE(s.logReports);
    ASSERT_EQ(s.devices.size(), 2u);
    const auto& a = s.devices[0];
    EXPECT_EQ(a.path, "p a");
    EXPECT_EQ(a.product, " Ravdok \"x\" \\ ");
    EXPECT_EQ(a.manufacturer, "");
    EXPECT_EQ(a.vendorId, 1027);
    EXPECT_EQ(a.productId, 0xBC07);
    EXPECT_EQ(a.reportId, 0);
    EXPECT_EQ(a.reportLength, 4096u);
    ASSERT_EQ(a.plugged.size(), 3u);
    EXPECT_DOUBLE_EQ(a.plugged[1].start, 1);
    EXPECT_DOUBLE_EQ(a.plugged[1].end, 2.25);
    EXPECT_EQ(a.plugged[2].end, hidsim::kNever);
    EXPECT_TRUE(a.openFailAlways);
    EXPECT_EQ(a.readFailAfter, 10);
    EXPECT_EQ(a.listed, 3);
    EXPECT_EQ(a.queueLimit, 0u);
    EXPECT_EQ(a.seed, 4294967295u);
    const auto& b = s.devices[1];
    EXPECT_EQ(b.reportId, 255);
    EXPECT_EQ(b.openFailures, 2);
    EXPECT_FALSE(b.openFailAlways);
    EXPECT_EQ(b.readFailAfter, -1);
    EXPECT_EQ(b.queueLimit, 5u);
}

TEST(Scenario, SignalFileIsRelativeToTheScenario) {
    const fs::path dir = fs::path(testing::TempDir()) / "hidsim-signal-file";
    fs::create_directories(dir);
    std::ofstream(dir / "sig.bin", std::ios::binary) << "abc";
    const auto s = parse(withLine(kDevice, "signal synthetic 1", "signal file \"sig.bin\""), dir);
    ASSERT_EQ(s.devices.size(), 1u);
    EXPECT_EQ(s.devices[0].signal, hidsim::SignalKind::File);
    EXPECT_EQ(s.devices[0].signalBytes, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

// ------------------------------------------------------------ descriptor

TEST(Descriptor, NumberedHasReportIdAndCount) {
    const std::vector<std::uint8_t> expected = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85,
                                                0x07, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
                                                0x75, 0x08, 0x95, 0x40, 0x81, 0x02, 0xC0};
    EXPECT_EQ(hidsim::reportDescriptor(7, 65), expected);
}

TEST(Descriptor, UnnumberedHasNoReportId) {
    const auto d = hidsim::reportDescriptor(0, 65);
    EXPECT_EQ(std::find(d.begin(), d.end(), 0x85), d.end());
    EXPECT_EQ(d.size(), 21u);
    EXPECT_EQ(d[16], 0x95);
    EXPECT_EQ(d[17], 64);
}

TEST(Descriptor, LongReportUsesTwoByteCount) {
    const auto d = hidsim::reportDescriptor(1, 1025);
    const auto at = std::find(d.begin(), d.end(), 0x96);
    ASSERT_NE(at, d.end());
    EXPECT_EQ(at[1], 0x00);
    EXPECT_EQ(at[2], 0x04);  // 1024 data bytes
}

// ---------------------------------------------------------------- signal

TEST(Signal, SameSeedSameBytesOtherSeedOther) {
    hidsim::SyntheticSignal a(5), b(5), c(6);
    std::vector<std::uint8_t> x(64), y(64), z(64);
    for (int i = 0; i < 100; ++i) {
        a.nextReport(x.data(), x.size());
        b.nextReport(y.data(), y.size());
        c.nextReport(z.data(), z.size());
        ASSERT_EQ(x, y) << "report " << i;
    }
    EXPECT_NE(x, z);
}

TEST(Signal, DcLevelDriftsAcrossBlocks) {
    // The normalization works on 80-sample blocks; the drift must move
    // the block means of a channel by a clearly visible amount.
    hidsim::SyntheticSignal s(1);
    std::vector<std::uint8_t> report(64);
    std::vector<std::uint8_t> channel0;
    for (int i = 0; i < 450 * 4; ++i) {  // about 4 s at the device's rate
        s.nextReport(report.data(), report.size());
        for (std::size_t j = 0; j < report.size(); j += 4) channel0.push_back(report[j]);
    }
    double lo = 255, hi = 0;
    for (std::size_t start = 0; start + 80 <= channel0.size(); start += 80) {
        double sum = 0;
        for (std::size_t k = start; k < start + 80; ++k) sum += channel0[k];
        lo = std::min(lo, sum / 80);
        hi = std::max(hi, sum / 80);
    }
    EXPECT_GT(hi - lo, 60);
}

TEST(Signal, FileBytesRepeatInOrder) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    hidsim::FileSignal s(bytes);
    std::vector<std::uint8_t> out(4);
    s.nextReport(out.data(), out.size());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3, 1}));
    s.nextReport(out.data(), out.size());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 3, 1, 2}));
}

// -------------------------------------------------------------- hidapi

TEST_F(Api, EnumeratesPluggedDevicesWithTheirStrings) {
    start(std::string(kDevice) +
          withLine(withLine(withLine(kDevice, "device ravdok", "device two"), "sim/0", "sim/1"),
                   "pid 0xBC07", "pid 0xBC08\nlisted 2"));
    hid_device_info* list = hid_enumerate(0, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->path, "sim/0");
    EXPECT_EQ(list->vendor_id, 0x0403);
    EXPECT_EQ(list->product_id, 0xBC07);
    EXPECT_STREQ(list->product_string, L"Ravdok - Caller ID Device");
    EXPECT_STREQ(list->manufacturer_string, L"Ornivex");
    EXPECT_EQ(list->usage_page, 0xFF00);
    hid_free_enumeration(list);
    // A device with two top-level collections: as the platform's hidapi lists them.
    const std::vector<std::string> two = {hidsim::collectionPath("sim/1", 0, 2),
                                          hidsim::collectionPath("sim/1", 1, 2)};
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"sim/0", two[0], two[1]}));
    EXPECT_EQ(listedPaths(0x0403, 0xBC08), two);
    for (const std::string& path : two) EXPECT_NE(Handle(hid_open_path(path.c_str())), nullptr);
    EXPECT_EQ(listedPaths(0x0404, 0), std::vector<std::string>{});
}

TEST_F(Api, NumberedReportsStartWithTheirIdAndAreLogged) {
    start(withLine(kDevice, "report-id 1", "report-id 9"));
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    wchar_t text[64];
    ASSERT_EQ(hid_get_manufacturer_string(h.get(), text, 64), 0);
    EXPECT_STREQ(text, L"Ornivex");
    ASSERT_EQ(hid_get_product_string(h.get(), text, 8), 0);
    EXPECT_STREQ(text, L"Ravdok ");  // cut to the buffer, terminated
    ASSERT_NE(hid_get_device_info(h.get()), nullptr);
    EXPECT_EQ(hid_get_device_info(h.get())->product_id, 0xBC07);
    unsigned char descriptor[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
    const int dn = hid_get_report_descriptor(h.get(), descriptor, sizeof descriptor);
    EXPECT_EQ(std::vector<std::uint8_t>(descriptor, descriptor + std::max(dn, 0)),
              hidsim::reportDescriptor(9, 65));

    std::vector<std::uint8_t> read;
    for (int i = 0; i < 10; ++i) {
        unsigned char buf[100] = {};
        ASSERT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 100), 65);
        EXPECT_EQ(buf[0], 9);
        read.insert(read.end(), buf, buf + 65);
    }
    h.reset();
    EXPECT_EQ(connLog(1), read);
    EXPECT_NE(events().find("open conn=1 device=ravdok path=sim/0 report-length=65 report-id=9"),
              std::string::npos);
    EXPECT_NE(events().find("close conn=1 reports=10 dropped=0"), std::string::npos);
}

TEST_F(Api, UnnumberedReportsComeWithoutIdButAreLoggedZeroFirst) {
    start(withLine(kDevice, "report-id 1", "report-id none"));
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    unsigned char descriptor[256];
    const int dn = hid_get_report_descriptor(h.get(), descriptor, sizeof descriptor);
    EXPECT_EQ(std::vector<std::uint8_t>(descriptor, descriptor + std::max(dn, 0)),
              hidsim::reportDescriptor(0, 65));
    std::vector<std::uint8_t> expectedLog;
    for (int i = 0; i < 3; ++i) {
        unsigned char buf[65] = {};
        ASSERT_EQ(hid_read(h.get(), buf, sizeof buf), 64);
        expectedLog.push_back(0);
        expectedLog.insert(expectedLog.end(), buf, buf + 64);
    }
    h.reset();
    EXPECT_EQ(connLog(1), expectedLog);
}

TEST_F(Api, UnplugFailsTheOpenHandleAndReplugNeedsANewOpen) {
    start(withLine(kDevice, "plug 0 -", "plug 0 0.3\nplug 0.6 -"));
    Handle first(hid_open_path("sim/0"));
    ASSERT_NE(first, nullptr);
    unsigned char buf[65];
    ASSERT_EQ(hid_read_timeout(first.get(), buf, sizeof buf, 0), 65);
    // Reads go on until the unplug time; each is bounded by its timeout.
    const auto deadline = Clock::now() + 5s;
    int r = 0;
    while ((r = hid_read_timeout(first.get(), buf, sizeof buf, 20)) > 0 &&
           Clock::now() < deadline) {
    }
    EXPECT_EQ(r, -1);
    EXPECT_NE(std::wcsstr(hid_error(first.get()), L"disconnected"), nullptr);
    EXPECT_EQ(listedPaths(), std::vector<std::string>{});
    EXPECT_EQ(hid_open_path("sim/0"), nullptr);

    while (listedPaths().empty() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(listedPaths(), std::vector<std::string>{"sim/0"});
    EXPECT_EQ(hid_read_timeout(first.get(), buf, sizeof buf, 0), -1) << "the old handle stays dead";
    Handle second(hid_open_path("sim/0"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(hid_read_timeout(second.get(), buf, sizeof buf, 0), 65);
    first.reset();
    second.reset();
    EXPECT_NE(events().find("read-fail conn=1 reason=unplugged"), std::string::npos);
    EXPECT_NE(events().find("open conn=2"), std::string::npos);
}

TEST_F(Api, OpenFailsTheFirstTimes) {
    start(std::string(kDevice) + "open-fail 2\n");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(hid_open_path("sim/0"), nullptr) << attempt;
    }
    Handle h(hid_open_path("sim/0"));
    EXPECT_NE(h, nullptr);
    EXPECT_NE(events().find("open-fail device=ravdok path=sim/0 attempt=2"), std::string::npos);
}

TEST_F(Api, OpenCanFailAlways) {
    start(std::string(kDevice) + "open-fail always\n");
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(hid_open_path("sim/0"), nullptr);
}

TEST_F(Api, ReadFailsAfterTheGivenReportsOfEachConnection) {
    start(std::string(kDevice) + "read-fail-after 3\n");
    for (int conn = 0; conn < 2; ++conn) {
        Handle h(hid_open_path("sim/0"));
        ASSERT_NE(h, nullptr);
        unsigned char buf[65];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 0), 65);
        EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 0), -1);
        EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 0), -1) << "stays failed";
    }
    EXPECT_NE(events().find("read-fail conn=2 reason=injected reports=3"), std::string::npos);
}

TEST_F(Api, PacedReportsNeverHoldAReadPastItsTimeout) {
    start(withLine(kDevice, "rate 0", "rate 2"));
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    unsigned char buf[65];
    EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 0), 0) << "nothing is due at the open";
    const auto before = Clock::now();
    EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 50), 0);
    const auto took = Clock::now() - before;
    EXPECT_GE(took, 45ms);
    EXPECT_LT(took, 400ms);
    // The first report is due 500 ms after the open.
    EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 2000), 65);
    EXPECT_GE(Clock::now() - before, 400ms);
}

TEST_F(Api, PacedReportsFollowTheRate) {
    start(withLine(kDevice, "rate 0", "rate 200"));
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    const auto opened = Clock::now();
    unsigned char buf[65];
    int got = 0;
    while (Clock::now() - opened < 500ms) got += hid_read_timeout(h.get(), buf, sizeof buf, 10) > 0;
    EXPECT_GE(got, 80);
    EXPECT_LE(got, 110);
}

TEST_F(Api, AFullQueueDropsTheOldestReports) {
    start(withLine(kDevice, "rate 0", "rate 1000\nqueue 10"));
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    std::this_thread::sleep_for(100ms);  // the reader stalls: about 100 reports fall due
    unsigned char buf[65];
    int queued = 0;
    while (hid_read_timeout(h.get(), buf, sizeof buf, 0) > 0 && queued < 1000) ++queued;
    // The 10 kept, plus the few that fell due while draining.
    EXPECT_GE(queued, 10);
    EXPECT_LT(queued, 30);
    h.reset();
    const std::string log = events();
    const auto at = log.find("dropped=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoi(log.substr(at + 8)), 50);
}

TEST_F(Api, MisuseIsLoggedAsAWarning) {
    start(kDevice);
    hid_device* h = hid_open_path("sim/0");
    ASSERT_NE(h, nullptr);
    hid_close(h);
    unsigned char buf[65];
    EXPECT_EQ(hid_read_timeout(h, buf, sizeof buf, 0), -1);
    EXPECT_NE(events().find("warning read-after-close conn=1"), std::string::npos);
}

TEST_F(Api, AMalformedScenarioStopsTheProgramWithTheLine) {
    start(kDevice);
    std::ofstream(m_dir / "scenario") << withLine(kDevice, "rate 0", "rate fast");
    EXPECT_EXIT(hidsim_restart(), testing::ExitedWithCode(2),
                "hidsim: .*scenario:10: 'fast' is not an integer");
}

TEST_F(Api, UnsupportedCallsFailWithAReason) {
    start(kDevice);
    Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    const unsigned char out[2] = {1, 2};
    unsigned char in[8] = {1};
    EXPECT_EQ(hid_write(h.get(), out, 2), -1);
    EXPECT_EQ(hid_send_feature_report(h.get(), out, 2), -1);
    EXPECT_EQ(hid_get_feature_report(h.get(), in, sizeof in), -1);
    EXPECT_EQ(hid_get_input_report(h.get(), in, sizeof in), -1);
    wchar_t text[8];
    EXPECT_EQ(hid_get_indexed_string(h.get(), 1, text, 8), -1);
    EXPECT_NE(std::wcsstr(hid_error(h.get()), L"not supported"), nullptr);
    EXPECT_STREQ(hid_version_str(), "0.14.0");
}

}  // namespace
