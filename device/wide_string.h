#pragma once

#include <cstddef>
#include <string>

namespace device {

// Converts a NUL-terminated device string (UTF-32 where wchar_t has 32 bits,
// UTF-16 where it has 16) to UTF-8. Device strings come from outside, so the
// conversion stops after maxCodePoints code points and turns anything that is
// not a Unicode scalar value (surrogate halves, values above U+10FFFF) into
// U+FFFD. A null pointer gives an empty string.
std::string toUtf8(const wchar_t* text, std::size_t maxCodePoints = 256);

}  // namespace device
