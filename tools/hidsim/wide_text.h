#pragma once

#include <string>

namespace hidsim {

// UTF-8 to wchar_t text as hidapi hands it out: UTF-32 where wchar_t has 32
// bits, UTF-16 (with surrogate pairs) where it has 16. Scenario strings are
// checked when read, so the input is taken as well formed.
std::wstring widen(const std::string& utf8);

}  // namespace hidsim
