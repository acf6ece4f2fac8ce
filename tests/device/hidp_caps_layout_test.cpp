#include "device/hidp_caps_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "device/report_descriptor.h"

namespace device {
namespace {

struct CapsCase {
    std::string name;
    HidpInputCaps caps;
    std::optional<ReportLayout> expected;  // nothing: no descriptor at all
};

class HidpCapsLayoutTest : public ::testing::TestWithParam<CapsCase> {};

// What the link reads from the descriptor made of Windows' values must be
// what Windows said.
TEST_P(HidpCapsLayoutTest, DescribesWhatWindowsSaid) {
    const CapsCase& c = GetParam();
    const std::vector<std::uint8_t> descriptor = descriptorFromHidpCaps(c.caps);
    if (!c.expected) {
        EXPECT_TRUE(descriptor.empty());
        return;
    }
    const auto layout = parseReportDescriptor(descriptor);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->numbered, c.expected->numbered);
    EXPECT_EQ(layout->inputReportLength, c.expected->inputReportLength);
}

// The values Windows gives for the devices of the descriptor tests: the
// length counts the ID byte, which is 0 for an unnumbered device.
INSTANTIATE_TEST_SUITE_P(
    Caps, HidpCapsLayoutTest,
    ::testing::Values(
        // 64 data bytes, no report IDs: one value capability with ID 0.
        CapsCase{"Unnumbered64", {65, {0}}, ReportLayout{false, 65, {}}},
        // ID 1 with 32 bytes, ID 2 with 62: Windows gives the longest.
        CapsCase{"NumberedTwoReports", {63, {1, 2}}, ReportLayout{true, 63, {}}},
        // A button capability alone may carry the ID.
        CapsCase{"NumberedByAButton", {2, {0, 5}}, ReportLayout{true, 2, {}}},
        // Longer than one byte can count.
        CapsCase{"Long", {1025, {0}}, ReportLayout{false, 1025, {}}},
        // No capability listed (a failed HidP_GetValueCaps): unnumbered.
        CapsCase{"NoCapabilities", {9, {}}, ReportLayout{false, 9, {}}},
        // Output and feature reports only, or the ID byte alone.
        CapsCase{"NoInputReport", {0, {}}, std::nullopt},
        CapsCase{"IdByteOnly", {1, {3}}, std::nullopt}),
    [](const ::testing::TestParamInfo<CapsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace device
