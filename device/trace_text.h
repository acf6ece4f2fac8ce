#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// How the device trace writes what came from a device: strings quoted and
// escaped so that nothing a device says can pass for trace text or steer a
// terminal, and bytes in hex. The simulator reads both back
// (tools/hidsim/trace_make.cpp).
namespace device {

// A device string in double quotes. Printable UTF-8 stays as it is; `"` and
// `\` are escaped with a backslash; control characters, DEL and invalid
// UTF-8 bytes become \xNN, C1 controls, U+FFFD (what an invalid UTF-16 unit
// became on its way in) and the invisible format characters (bidirectional
// overrides, zero widths, the byte order mark) \uNNNN. Cut after maxBytes of
// input, which the text then says.
std::string QuotedForTrace(std::string_view utf8, std::size_t maxBytes = 512);

// Bytes as two lower-case hex digits each, separated by blanks.
std::string HexBytes(std::span<const std::uint8_t> bytes);

}  // namespace device
