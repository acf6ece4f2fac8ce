#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace device {

// What Windows tells about a device's input reports when no report
// descriptor can be had (hidapi before 0.14 has no call for it there): the
// few values the layout needs from HidP_GetCaps and the input value and
// button capabilities, as plain numbers.
struct HidpInputCaps {
    // HIDP_CAPS::InputReportByteLength: the longest input report with its
    // report ID byte, which Windows counts (as 0) for unnumbered devices too;
    // 0 when the device has no input report.
    std::size_t inputReportByteLength = 0;
    // The ReportID of every input value and button capability.
    std::vector<std::uint8_t> reportIds;
};

// The smallest report descriptor that declares the same input reports, for
// the link, which reads only their numbering and length from a descriptor:
// numbered (with the first report ID other than 0) when any capability
// carries one, one input report as long as Windows says. Empty when there is
// no input report.
std::vector<std::uint8_t> descriptorFromHidpCaps(const HidpInputCaps& caps);

}  // namespace device
