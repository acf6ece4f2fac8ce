// A device's make read back from the recorder's device trace, and the
// scenario keys that take it: `trace`, `descriptor`, `usage-page`.

#include "trace_make.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_test.h"
#include "descriptor.h"
#include "device/trace_text.h"
#include "scenario.h"

namespace fs = std::filesystem;
using hidsim_test::Api;
using hidsim_test::kDevice;
using hidsim_test::withLine;

namespace {

// A trace the recorder wrote over a box unlike our model: usage page
// 0xff01, input report 2 of 32 data bytes, a feature report, 300 a second.
const fs::path kBoxTrace = fs::path(HIDSIM_TEST_DATA) / "device-trace-report2-300.txt";
const std::vector<std::uint8_t> kBoxDescriptor = {
    0x06, 0x01, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x85, 0x02, 0x09, 0x02, 0x15, 0x00, 0x26, 0xff, 0x00,
    0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0x85, 0x03, 0x09, 0x03, 0x95, 0x08, 0xb1, 0x02, 0xc0};

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

hidsim::TraceMake makeOf(const std::string& trace) {
    std::istringstream in(trace);
    return hidsim::readTraceMake(in);
}

TEST(TraceMake, ReadsTheMakeOfTheDeviceChosen) {
    const hidsim::TraceMake make = makeOf(readText(kBoxTrace));
    EXPECT_EQ(make.path, "/dev/hidraw1");
    EXPECT_EQ(make.product, "Veriviz - Caller ID Device");
    EXPECT_EQ(make.manufacturer, "Ornivex");
    EXPECT_EQ(make.vendorId, 0x0403);
    EXPECT_EQ(make.productId, 0xbc07);
    EXPECT_EQ(make.usagePage, 0xff01);
    EXPECT_EQ(make.descriptor, kBoxDescriptor);
    EXPECT_EQ(make.reportId, 2);
    EXPECT_EQ(make.reportLength, 33u);
    EXPECT_EQ(make.rate, 300);  // of 300, 300 and 299
}

// As a Windows program writes it, and with another program's lines between.
TEST(TraceMake, TakesWindowsLineEndsAndSkipsOtherLines) {
    std::string crlf;
    std::istringstream lines(readText(kBoxTrace));
    std::string line;
    while (std::getline(lines, line)) crlf += line + "\r\nsome other program: \"x\r\n";
    const hidsim::TraceMake make = makeOf(crlf);
    EXPECT_EQ(make.descriptor, kBoxDescriptor);
    EXPECT_EQ(make.product, "Veriviz - Caller ID Device");
    EXPECT_EQ(make.reportLength, 33u);
}

TEST(TraceMake, AnUnnumberedDeviceGetsItsZeroByteCounted) {
    const std::string trace =
        "callerid.device: 0.1 s: seen \"p\" vid 0x0403 pid 0xbc07 usage-page 0xff00 manufacturer "
        "\"M\\x01\" product \"P\\u202e\\\"q\\\"\"\n"
        "callerid.device: 0.1 s: chosen \"p\": opened to record\n"
        "callerid.device: 0.1 s: descriptor \"p\" hex: 06 00 ff c0\n"
        "callerid.device: 1.1 s: report 1 \"p\": no id, 64 bytes\n"
        "callerid.device: 1.1 s: rate \"p\": 440 reports/s, 64 bytes per report over 1.00 s\n"
        "callerid.device: 2.1 s: rate \"p\": 452 reports/s, 64 bytes per report over 1.00 s\n"
        "callerid.device: 3.1 s: rate \"p\": 450 reports/s, 64 bytes per report over 1.00 s\n";
    const hidsim::TraceMake make = makeOf(trace);
    EXPECT_EQ(make.reportId, 0);
    EXPECT_EQ(make.reportLength, 65u);
    EXPECT_EQ(make.rate, 450);
    EXPECT_EQ(make.manufacturer, "M\x01");
    EXPECT_EQ(make.product, "P\xe2\x80\xae\"q\"");
}

struct BadTrace {
    const char* name;
    std::string text;
    const char* message;
};

void PrintTo(const BadTrace& c, std::ostream* out) { *out << c.name; }

const std::string kSeen =
    "callerid.device: 0.1 s: seen \"p\" vid 0x0403 pid 0xbc07 usage-page 0xff00 manufacturer "
    "\"M\" product \"P\"\n";
const std::string kChosen = "callerid.device: 0.1 s: chosen \"p\": opened to record\n";
const std::string kHex = "callerid.device: 0.1 s: descriptor \"p\" hex: 06 00 ff c0\n";
const std::string kReport = "callerid.device: 1.1 s: report 1 \"p\": id 1, 65 bytes\n";
const std::string kRate = "callerid.device: 1.1 s: rate \"p\": 450 reports/s\n";

class TraceMakeRejects : public testing::TestWithParam<BadTrace> {};

TEST_P(TraceMakeRejects, SaysWhatTheTraceLacks) {
    try {
        makeOf(GetParam().text);
        FAIL() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceMakeRejects,
    testing::Values(
        BadTrace{"Empty", "", "chose no device"},
        BadTrace{"NothingChosen", kSeen + kHex + kReport + kRate, "chose no device"},
        BadTrace{"NeverListed", kChosen + kHex + kReport + kRate, "never lists p"},
        BadTrace{"NoDescriptor", kSeen + kChosen + kReport + kRate, "no report descriptor"},
        BadTrace{"NoReport", kSeen + kChosen + kHex + kRate, "no report of p"},
        BadTrace{"NoRate", kSeen + kChosen + kHex + kReport, "no rate of p"},
        BadTrace{"BadHex",
                 kSeen + kChosen + "callerid.device: 0.1 s: descriptor \"p\" hex: 06 zz\n",
                 "line 3"},
        BadTrace{"OpenQuote", "callerid.device: 0.1 s: chosen \"p", "does not close"}),
    [](const testing::TestParamInfo<BadTrace>& info) { return info.param.name; });

// What the recorder quotes, the simulator reads back as it was.
TEST(TraceMake, UnquotesWhatTheRecorderQuoted) {
    for (const std::string& text :
         {std::string("Ravdok - Caller ID Device"), std::string("a\"b\\c"),
          std::string("\x01\n\x7f"), std::string("Sayı ğüş"), std::string("\xef\xbf\xbd"),
          std::string("\xe2\x80\xae"
                      "x"),
          std::string("\xff\xc0\x80"), std::string("a\0b", 3)}) {
        const std::string quoted = device::QuotedForTrace(text);
        std::size_t pos = 1;
        EXPECT_EQ(hidsim::unquoteTraceText(quoted, pos), text) << quoted;
        EXPECT_EQ(pos, quoted.size());
    }
}

// -------------------------------------------------------------- scenario

TEST(TraceScenario, TheTraceFillsInWhatIsNotGiven) {
    const fs::path dir = fs::path(testing::TempDir()) / "hidsim-trace-scenario";
    fs::create_directories(dir);
    fs::copy_file(kBoxTrace, dir / "box.txt", fs::copy_options::overwrite_existing);
    std::istringstream in(
        "device box\npath \"sim/0\"\ntrace \"box.txt\"\nrate 100\n"
        "plug 0 -\nsignal synthetic 1\n");
    const hidsim::Scenario scenario = hidsim::parseScenario(in, dir);
    ASSERT_EQ(scenario.devices.size(), 1u);
    const hidsim::DeviceConfig& d = scenario.devices[0];
    EXPECT_EQ(d.product, "Veriviz - Caller ID Device");
    EXPECT_EQ(d.manufacturer, "Ornivex");
    EXPECT_EQ(d.vendorId, 0x0403);
    EXPECT_EQ(d.productId, 0xbc07);
    EXPECT_EQ(d.usagePage, 0xff01);
    EXPECT_EQ(d.descriptor, kBoxDescriptor);
    EXPECT_EQ(d.reportId, 2);
    EXPECT_EQ(d.reportLength, 33u);
    EXPECT_EQ(d.rate, 100) << "a rate given wins";
}

// A trace is outside input: what it tells must be what the keys would take.
TEST(TraceScenario, RefusesATraceOutsideWhatTheKeysTake) {
    const fs::path dir = fs::path(testing::TempDir()) / "hidsim-trace-outside";
    fs::create_directories(dir);
    const std::string start = kSeen + kChosen + kHex;
    for (const auto& [trace, message] :
         {std::pair{start + kReport + "callerid.device: 1.1 s: rate \"p\": -5 reports/s\n",
                    "rate is outside"},
          std::pair{start + "callerid.device: 1.1 s: report 1 \"p\": id 300, 65 bytes\n" + kRate,
                    "report ID 300"},
          std::pair{start + "callerid.device: 1.1 s: report 1 \"p\": id 1, 9000 bytes\n" + kRate,
                    "9000 bytes long"}}) {
        std::ofstream(dir / "t.txt", std::ios::trunc) << trace;
        std::istringstream in(
            "device box\npath \"sim/0\"\ntrace \"t.txt\"\nplug 0 -\n"
            "signal synthetic 1\n");
        try {
            hidsim::parseScenario(in, dir);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const hidsim::ScenarioError& error) {
            EXPECT_EQ(error.line(), 1);
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

struct BadKey {
    const char* name;
    std::string line;
    const char* message;
};

void PrintTo(const BadKey& c, std::ostream* out) { *out << c.name; }

class TraceKeysReject : public testing::TestWithParam<BadKey> {};

TEST_P(TraceKeysReject, NamesTheLine) {
    std::istringstream in(withLine(kDevice, "rate 0", "rate 0\n" + GetParam().line));
    try {
        hidsim::parseScenario(in, fs::path(HIDSIM_TEST_DATA));
        FAIL() << "accepted";
    } catch (const hidsim::ScenarioError& error) {
        EXPECT_EQ(error.line(), 11) << error.what();
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceKeysReject,
    testing::Values(BadKey{"DescriptorNotHex", "descriptor \"06 0g\"", "two hex digits"},
                    BadKey{"DescriptorOddDigits", "descriptor \"060\"", "two hex digits"},
                    BadKey{"DescriptorEmpty", "descriptor \"\"", "1 to 4096 bytes"},
                    BadKey{"DescriptorUnquoted", "descriptor 06", "quoted string"},
                    BadKey{"UsagePageTooLarge", "usage-page 0x10000", "out of range"},
                    BadKey{"TraceMissing", "trace \"no-such-trace.txt\"", "cannot read trace"},
                    // Any file that is not a trace: it chose no device.
                    BadKey{"TraceOfNothing", "trace \"hid_unnumbered_64.bin\"", "chose no device"}),
    [](const testing::TestParamInfo<BadKey>& info) { return info.param.name; });

// ---------------------------------------------------------------- hidapi

TEST_F(Api, HandsOverTheDescriptorAndUsagePageGiven) {
    start(withLine(kDevice, "rate 0",
                   "rate 0\nusage-page 0xff01\ndescriptor \"06 01 ff 09 01 a1 01 c0\""));
    hid_device_info* list = hid_enumerate(0, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->usage_page, 0xff01);
    hid_free_enumeration(list);
    hidsim_test::Handle h(hid_open_path("sim/0"));
    ASSERT_NE(h, nullptr);
    unsigned char bytes[4096];
    const int got = hid_get_report_descriptor(h.get(), bytes, sizeof bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + std::max(got, 0)),
              (std::vector<std::uint8_t>{0x06, 0x01, 0xff, 0x09, 0x01, 0xa1, 0x01, 0xc0}));
}

}  // namespace
