#pragma once
// The HID report descriptor a simulated device reports: one vendor-defined
// application collection with one input report of the device's length.

#include <cstdint>
#include <vector>

namespace hidsim {

// reportId 0 = unnumbered (no Report ID item); reportLength includes the ID
// byte, so the input report carries reportLength - 1 data bytes.
std::vector<std::uint8_t> reportDescriptor(int reportId, std::size_t reportLength);

}  // namespace hidsim
