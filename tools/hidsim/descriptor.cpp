#include "descriptor.h"

namespace hidsim {

std::vector<std::uint8_t> reportDescriptor(int reportId, std::size_t reportLength) {
    const std::size_t count = reportLength - 1;
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
        0x09, 0x01,        // Usage (0x01)
        0xA1, 0x01,        // Collection (Application)
    };
    if (reportId != 0) d.insert(d.end(), {0x85, static_cast<std::uint8_t>(reportId)});  // Report ID
    d.insert(d.end(), {
                          0x09, 0x02,        //   Usage (0x02)
                          0x15, 0x00,        //   Logical Minimum (0)
                          0x26, 0xFF, 0x00,  //   Logical Maximum (255)
                          0x75, 0x08,        //   Report Size (8)
                      });
    if (count <= 0xFF)
        d.insert(d.end(), {0x95, static_cast<std::uint8_t>(count)});  //   Report Count
    else
        d.insert(d.end(), {0x96, static_cast<std::uint8_t>(count & 0xFF),
                           static_cast<std::uint8_t>(count >> 8)});
    d.insert(d.end(), {
                          0x81, 0x02,  //   Input (Data, Variable, Absolute)
                          0xC0,        // End Collection
                      });
    return d;
}

std::vector<std::uint8_t> reportDescriptor(const DeviceConfig& device) {
    if (!device.descriptor.empty()) return device.descriptor;
    return reportDescriptor(device.reportId, device.reportLength);
}

}  // namespace hidsim
