#include "device/hidp_caps_layout.h"

#include <algorithm>

namespace device {

std::vector<std::uint8_t> descriptorFromHidpCaps(const HidpInputCaps& caps) {
    // Windows counts the ID byte in the length, also as the 0 of an
    // unnumbered device; the descriptor declares the data bytes only.
    if (caps.inputReportByteLength < 2) return {};
    const std::size_t dataBytes = std::min<std::size_t>(caps.inputReportByteLength - 1, 0xFFFF);
    std::vector<std::uint8_t> d = {
        0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
    };
    const auto id = std::find_if(caps.reportIds.begin(), caps.reportIds.end(),
                                 [](std::uint8_t reportId) { return reportId != 0; });
    if (id != caps.reportIds.end()) d.insert(d.end(), {0x85, *id});  // Report ID
    d.insert(d.end(), {0x75, 0x08});                                 // Report Size (8)
    d.insert(d.end(), {0x96, static_cast<std::uint8_t>(dataBytes & 0xFF),
                       static_cast<std::uint8_t>(dataBytes >> 8)});  // Report Count (2 bytes)
    d.insert(d.end(), {0x09, 0x01, 0x81, 0x02, 0xC0});  // Usage, Input (Data,Var,Abs), End
    return d;
}

}  // namespace device
