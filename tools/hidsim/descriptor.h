#pragma once
// The HID report descriptor a simulated device reports: by default one
// vendor-defined application collection with one input report of the
// device's length.

#include <cstdint>
#include <vector>

#include "scenario.h"

namespace hidsim {

// reportId 0 = unnumbered (no Report ID item); reportLength includes the ID
// byte, so the input report carries reportLength - 1 data bytes.
std::vector<std::uint8_t> reportDescriptor(int reportId, std::size_t reportLength);

// The descriptor a device of the scenario hands over: the one it was given
// (`descriptor`, or its trace's), else the one above for its reports.
std::vector<std::uint8_t> reportDescriptor(const DeviceConfig& device);

}  // namespace hidsim
