#include "device/report_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/device/test_support.h"

namespace device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A boot-protocol mouse: 3 button bits, 5 padding bits, X and Y as one byte
// each: 24 bits = 3 bytes, + 1 = 4.
const Bytes kBootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop, Mouse, Collection (Application)
    0x09, 0x01, 0xA1, 0x00,              //   Pointer, Collection (Physical)
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  //     Buttons 1..3
    0x15, 0x00, 0x25, 0x01,              //     Logical 0..1
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  //     3 x 1 bit Input
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,  //     1 x 5 bits Input (Constant)
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31,  //     X, Y
    0x15, 0x81, 0x25, 0x7F,              //     Logical -127..127
    0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  //     2 x 8 bits Input (Relative)
    0xC0, 0xC0,
};

// A keyboard with a consumer-control report, as composite keyboards send:
// ID 1 keyboard (8 modifier bits, 1 reserved byte, 6 key bytes = 8 bytes,
// plus a 5-bit LED Output that must not count), ID 2 consumer control of one
// 16-bit usage. Largest input: 8 bytes, + 1 = 9.
const Bytes kKeyboardAndConsumer = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,  // Generic Desktop, Keyboard, Collection
    0x85, 0x01,                          //   Report ID (1)
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,  //   Key codes E0..E7
    0x15, 0x00, 0x25, 0x01,              //   Logical 0..1
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  //   8 x 1 bit modifiers Input
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,  //   reserved byte Input
    0x95, 0x05, 0x75, 0x01,              //   5 x 1 bit
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05,  //   LEDs 1..5
    0x91, 0x02,                          //   Output
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,  //   Output padding
    0x95, 0x06, 0x75, 0x08,              //   6 x 8 bits
    0x15, 0x00, 0x25, 0x65,              //   Logical 0..101
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65,  //   Key codes 0..101
    0x81, 0x00,                          //   Input (Array)
    0xC0,                                // End Collection
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,  // Consumer, Consumer Control, Collection
    0x85, 0x02,                          //   Report ID (2)
    0x15, 0x00, 0x26, 0xFF, 0x03,        //   Logical 0..1023
    0x19, 0x00, 0x2A, 0xFF, 0x03,        //   Usages 0..1023
    0x75, 0x10, 0x95, 0x01, 0x81, 0x00,  //   1 x 16 bits Input (Array)
    0xC0,                                // End Collection
};

Bytes withLongItemAfterHeader(const Bytes& descriptor) {
    // A long item (prefix 0xFE, 3 data bytes, long tag 0xF1) placed after
    // the first two items; its data bytes look like Input items and must not
    // be taken for them.
    Bytes out(descriptor.begin(), descriptor.begin() + 5);
    const Bytes longItem = {0xFE, 0x03, 0xF1, 0x81, 0x02, 0x81};
    out.insert(out.end(), longItem.begin(), longItem.end());
    out.insert(out.end(), descriptor.begin() + 5, descriptor.end());
    return out;
}

struct LayoutCase {
    std::string name;
    Bytes descriptor;
    bool numbered;
    std::size_t inputReportLength;
};

class ReportLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReportLayoutTest, FindsNumberingAndLargestInputReport) {
    const LayoutCase& c = GetParam();
    const std::optional<ReportLayout> layout = parseReportDescriptor(c.descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->inputReportLength, c.inputReportLength);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportLayoutTest,
    ::testing::Values(
        // 64 input bytes; the equally long Output does not add to it.
        LayoutCase{"UnnumberedVendor64", test::kUnnumbered64, false, 65},
        // Reports of 8 and 16 bytes: the largest counts, not their sum.
        LayoutCase{"NumberedTwoInputReports", test::kNumbered8And16, true, 17},
        LayoutCase{"BootMouseBitFields", kBootMouse, false, 4},
        LayoutCase{"KeyboardAndConsumerControl", kKeyboardAndConsumer, true, 9},
        LayoutCase{"LongItemSkipped", withLongItemAfterHeader(test::kUnnumbered64), false, 65},
        // 3 x 1 bit + 1 x 8 bits = 11 bits: 2 bytes, + 1.
        LayoutCase{"BitsRoundedUpToBytes",
                   {0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02},
                   false,
                   3},
        // Push saves size 8 x count 4; inside, 16 x 2 = 32 bits; after Pop
        // 8 x 4 = 32 bits again: 64 bits = 8 bytes, + 1.
        LayoutCase{
            "PushAndPop",
            {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02},
            false,
            9},
        // Report Count 256 given as a four-byte item: 256 bytes, + 1.
        LayoutCase{
            "FourByteItemData", {0x75, 0x08, 0x97, 0x00, 0x01, 0x00, 0x00, 0x81, 0x02}, false, 257},
        // Only an Output report: nothing to read, the ID byte alone.
        LayoutCase{"NoInputReport", {0x75, 0x08, 0x95, 0x08, 0x91, 0x02}, false, 1},
        LayoutCase{"Empty", {}, false, 1}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

struct MalformedCase {
    std::string name;
    Bytes descriptor;
};

class MalformedDescriptorTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptorTest, IsRejected) {
    EXPECT_FALSE(parseReportDescriptor(GetParam().descriptor).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, MalformedDescriptorTest,
    ::testing::Values(MalformedCase{"ShortItemCutOff", {0x75, 0x08, 0x96, 0x00}},
                      MalformedCase{"LongItemHeaderCutOff", {0x75, 0x08, 0xFE, 0x02}},
                      MalformedCase{"LongItemDataCutOff", {0xFE, 0x04, 0xF1, 0x00, 0x00}},
                      MalformedCase{"PopWithoutPush", {0x75, 0x08, 0xB4}},
                      // 0xFFFFFFFF bits x 0xFFFFFFFF: no real report, and the sum must
                      // not wrap into a small length.
                      MalformedCase{"AbsurdSizes",
                                    {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0x81, 0x02}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace device
