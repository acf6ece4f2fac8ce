// The device trace: what it prints of outside text, and what it tells of the
// devices a link and its watcher meet, over the fake backend.

#include "device/device_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "device/fake_hid_backend.h"
#include "device/trace_text.h"
#include "device/traced_backend.h"
#include "device/tthread1.h"
#include "tests/device/test_support.h"

namespace device {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

struct TextCase {
    const char* name;
    std::string text;
    std::string printed;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TraceTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(TraceTextTest, QuotesWhatADeviceSaysSoThatItCannotPassForTraceText) {
    EXPECT_EQ(QuotedForTrace(GetParam().text), GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceTextTest,
    testing::Values(TextCase{"Plain", "Ravdok - Caller ID Device", "\"Ravdok - Caller ID Device\""},
                    TextCase{"TurkishKept", "Sayı ğüşiöç", "\"Sayı ğüşiöç\""},
                    TextCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    // A line end would start a false trace line; an escape would steer a terminal.
                    TextCase{"ControlCharacters", "a\nb\x1b[31m\x7f\t",
                             "\"a\\x0ab\\x1b[31m\\x7f\\x09\""},
                    TextCase{"NulInside", std::string("a\0b", 3), "\"a\\x00b\""},
                    // What an invalid UTF-16 unit became on its way in (wide_string.h).
                    TextCase{"InvalidUtf16", "ab\xEF\xBF\xBD", "\"ab\\ufffd\""},
                    TextCase{"InvalidUtf8", "\xff\xc3(", "\"\\xff\\xc3(\""},
                    TextCase{"OverlongNul", "\xc0\x80", "\"\\xc0\\x80\""},
                    TextCase{"EncodedSurrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
                    TextCase{"TruncatedSequence", "ok\xe2\x80", "\"ok\\xe2\\x80\""},
                    TextCase{"BidiOverride",
                             "\xe2\x80\xae"
                             "evil",
                             "\"\\u202eevil\""},
                    TextCase{"C1Control", "\xc2\x85", "\"\\u0085\""},
                    TextCase{"ByteOrderMark", "\xef\xbb\xbfX", "\"\\ufeffX\""},
                    TextCase{"CutWhenLong", std::string(600, 'a'),
                             "\"" + std::string(512, 'a') + "\" (cut after 512 bytes)"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(HexBytesTest, TwoLowerCaseDigitsABlankBetween) {
    EXPECT_EQ(HexBytes(std::vector<std::uint8_t>{0x06, 0x00, 0xff, 0xC0}), "06 00 ff c0");
    EXPECT_EQ(HexBytes(std::vector<std::uint8_t>{}), "");
}

// A link and its watcher over a traced fake backend; the trace's lines kept.
class TracedLink : public testing::Test {
  protected:
    explicit TracedLink(std::size_t byteLimit = DeviceTrace::kByteLimit)
        : m_trace(
              [this](std::string_view line) {
                  std::lock_guard lock(m_mutex);
                  m_lines.emplace_back(line);
              },
              "here", byteLimit, 20ms),
          m_backend(MakeTracedBackend(std::make_unique<Forward>(m_fake), m_trace)),
          m_link(*m_backend),
          m_watcher(m_link, 1h, [](const std::string&) {}) {}

    ~TracedLink() override { m_watcher.ReleaseLink(); }

    std::vector<std::string> lines(const std::string& containing = {}) const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> found;
        for (const std::string& line : m_lines)
            if (line.find(containing) != std::string::npos) found.push_back(line);
        return found;
    }
    bool says(const std::string& text) const { return !lines(text).empty(); }
    std::string all() const {
        std::string text;
        for (const std::string& line : lines()) text += line;
        return text;
    }

    // The fake backend stays the test's: the traced one owns only this.
    class Forward final : public HidBackend {
      public:
        explicit Forward(FakeHidBackend& fake) : m_fake(fake) {}
        std::vector<DeviceInfo> enumerate() override { return m_fake.enumerate(); }
        std::unique_ptr<HidHandle> open(const std::string& path, bool shared) override {
            return m_fake.open(path, shared);
        }

      private:
        FakeHidBackend& m_fake;
    };

    mutable std::mutex m_mutex;  // guards m_lines
    std::vector<std::string> m_lines;
    FakeHidBackend m_fake;
    DeviceTrace m_trace;
    std::unique_ptr<HidBackend> m_backend;
    TnrHid m_link;
    TThread1 m_watcher;
};

struct VerdictCase {
    const char* name;
    FakeHidBackend::Device device;
    bool refuse;
    const char* verdict;
    bool chosen;
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

FakeHidBackend::Device twice(FakeHidBackend::Device device) {
    device.collections = 2;
    return device;
}

class TracedChoice : public TracedLink, public testing::WithParamInterface<VerdictCase> {};

TEST_P(TracedChoice, SaysWhyADeviceWasChosenOrPassedOver) {
    const VerdictCase& c = GetParam();
    m_fake.plug(c.device);
    if (c.refuse) m_fake.failOpen("p", OpenError::Reason::PermissionDenied, "Permission denied");
    m_watcher.Pass();
    EXPECT_TRUE(says("seen \"p\" vid ")) << all();
    EXPECT_TRUE(says(std::string("verdict \"p\": ") + c.verdict)) << all();
    EXPECT_EQ(says("chosen \"p\": opened to record"), c.chosen) << all();
    if (c.refuse) {
        EXPECT_TRUE(says("open failed \"p\": \"Permission denied\"")) << all();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TracedChoice,
    testing::Values(
        VerdictCase{"SupportedModel", test::callerId("p"), false,
                    "a candidate: a supported model with the supported IDs", true},
        VerdictCase{"OtherProduct", test::callerId("p", "USB Keyboard"), false,
                    "passed over: its product string is not \"Ravdok - Caller ID Device\" or "
                    "\"Veriviz - Caller ID Device\"",
                    false},
        VerdictCase{"SupportedNameOtherIds", test::callerId("p", test::kRavdok, 0x1234), false,
                    "passed over: a supported model's name, but its IDs are not 0x0403 0xbc07",
                    false},
        // Recorded, but the watcher's health test fails every pass.
        VerdictCase{"OtherManufacturer",
                    test::callerId("p", test::kVeriviz, supported::kVendorId, supported::kProductId,
                                   "Acme"),
                    false,
                    "a candidate: a supported model with the supported IDs; its manufacturer "
                    "string is not \"Ornivex\", so while it is open the watcher looks for "
                    "devices again every pass",
                    true},
        VerdictCase{"ListedTwice", twice(test::callerId("p")), false,
                    "listed again (another top-level collection), skipped", true},
        VerdictCase{"Refused", test::callerId("p"), true, "a candidate", false}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST_F(TracedLink, TellsTheDescriptorTheFirstTwentyReportsAndTheClose) {
    FakeHidBackend::Device box = test::callerId("p");
    box.descriptor = test::kNumbered8And16;
    m_fake.plug(box);
    m_watcher.Pass();
    ASSERT_TRUE(m_link.Active());
    // IDs 1 and 2 in turn, each as long as the descriptor declares it.
    for (int k = 0; k < 25; ++k) {
        const std::uint8_t id = k % 2 == 0 ? 1 : 2;
        m_fake.sendReport("p", std::vector<std::uint8_t>(id == 1 ? 9 : 17, id));
    }
    ASSERT_TRUE(m_fake.waitUntilDrained(5s));
    m_link.SetActive(false);

    EXPECT_TRUE(says("descriptor \"p\": " + std::to_string(test::kNumbered8And16.size()) +
                     " bytes, read from the device"));
    EXPECT_TRUE(says("descriptor \"p\" hex: " + HexBytes(test::kNumbered8And16) + "\n"));
    EXPECT_TRUE(says("declares \"p\": input report 1 of 9 bytes, input report 2 of 17 bytes"));
    EXPECT_TRUE(says("link \"p\": reads 17-byte reports, numbered\n"));
    const auto reports = lines(" s: report ");
    ASSERT_EQ(reports.size(), 20u) << all();
    for (std::size_t k = 0; k < reports.size(); ++k) {
        const std::string told = "report " + std::to_string(k + 1) +
                                 " \"p\": " + (k % 2 == 0 ? "id 1, 9 bytes" : "id 2, 17 bytes") +
                                 "\n";
        EXPECT_TRUE(reports[k].ends_with(told)) << reports[k];
    }
    EXPECT_TRUE(says("closed \"p\" after 25 reports in ")) << all();
}

TEST_F(TracedLink, TellsTheRateWhileReportsCome) {
    FakeHidBackend::Device box = test::callerId("p");
    m_fake.plug(box);
    m_watcher.Pass();
    ASSERT_TRUE(m_link.Active());
    // Unnumbered: hidapi hands over the 64 bytes without an ID.
    EXPECT_TRUE(waitUntil([&] {
        m_fake.sendReport("p", std::vector<std::uint8_t>(64, 7));
        std::this_thread::sleep_for(1ms);
        return says("bytes per report");
    }));
    EXPECT_TRUE(says("link \"p\": reads 65-byte reports, unnumbered (a 0 put first)"));
    const auto rates = lines("rate \"p\": ");
    ASSERT_FALSE(rates.empty());
    EXPECT_NE(rates.back().find(" reports/s, 64 bytes per report over "), std::string::npos)
        << rates.back();
    EXPECT_TRUE(says(" s: report 1 \"p\": no id, 64 bytes"));
}

TEST_F(TracedLink, AListAsBeforeIsToldOnce) {
    m_fake.plug(test::callerId("p", "USB Keyboard"));
    for (int k = 0; k < 5; ++k) m_link.RefreshDeviceList();
    EXPECT_EQ(lines(" listed ").size(), 1u);
    m_fake.plug(test::callerId("q", "USB Mouse"));
    m_link.RefreshDeviceList();
    EXPECT_EQ(lines(" listed ").size(), 2u);
    EXPECT_TRUE(says("seen \"q\""));
}

class SmallTrace : public TracedLink {
  protected:
    SmallTrace() : TracedLink(2000) {}
};

TEST_F(SmallTrace, StopsAtItsLimitAndSaysSo) {
    // Lists that differ each time, each told in full.
    for (int k = 0; k < 50; ++k) {
        m_fake.plug(test::callerId("p" + std::to_string(k), "USB Keyboard"));
        m_link.RefreshDeviceList();
    }
    const auto all = lines();
    ASSERT_FALSE(all.empty());
    std::size_t bytes = 0;
    for (const std::string& line : all) bytes += line.size();
    EXPECT_LE(bytes, 2000u + all.back().size());
    EXPECT_NE(all.back().find("the trace stops here: it has reached its limit of 2000 bytes"),
              std::string::npos)
        << all.back();
    EXPECT_EQ(lines("the trace stops here").size(), 1u);
}

}  // namespace
}  // namespace device
