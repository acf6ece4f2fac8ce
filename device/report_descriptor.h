#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace device {

// What the link needs to know about a device's input reports.
struct ReportLayout {
    // True when the descriptor declares report IDs: the OS then hands over
    // every report with its ID byte first; otherwise without any ID byte.
    bool numbered = false;
    // Bytes of the largest input report plus one for the report ID byte
    // (which the link supplies as 0 for an unnumbered device). 1 when the
    // descriptor declares no input report.
    std::size_t inputReportLength = 1;
    // Every input report declared, by report ID (0 where the descriptor
    // declares none) in ascending order, with its length in bytes plus one
    // for the ID byte, as inputReportLength counts it.
    std::vector<std::pair<std::uint32_t, std::size_t>> inputReports;
};

// Reads a HID report descriptor (short and long items; Report ID, Report
// Size, Report Count, Push, Pop and Input items matter, the rest is skipped).
// Input bits are summed per report ID and rounded up to whole bytes.
// Returns nothing for a malformed descriptor: an item running past the end,
// a Pop without Push, or sizes too large to be real.
std::optional<ReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace device
