#pragma once
// A device's make read from the recorder's device trace (CALLERID_DEVICE_TRACE;
// docs/real-device-check.md): what the scenario key `trace` takes from it, so
// that a box that differs from our model becomes a simulated device of its
// own, for the preloaded simulator, the Windows stack and the USB gadget
// alike.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace hidsim {

struct TraceMake {
    std::string path;  // the chosen device's path in the trace
    std::string product;
    std::string manufacturer;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::vector<std::uint8_t> descriptor;
    int reportId = 0;              // of its first report; 0 = unnumbered
    std::size_t reportLength = 0;  // of its first report, an ID byte counted (also a 0 put first)
    long rate = 0;                 // reports a second: the median of its rate lines
};

// Reads the device the trace last chose (lines of other programs mixed in
// are skipped, as are Windows' line ends). Throws
// std::runtime_error saying what the trace lacks.
TraceMake readTraceMake(std::istream& in);

// The text of a string as the trace quotes it (device/trace_text.h), from
// just after its opening quote; `pos` is left after the closing quote.
// Throws std::runtime_error on a string that does not close.
std::string unquoteTraceText(std::string_view line, std::size_t& pos);

}  // namespace hidsim
