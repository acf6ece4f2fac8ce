#pragma once

#include <string>
#include <string_view>

namespace ui::win32 {

// UTF-8 to UTF-16 for the window's texts. Invalid sequences become U+FFFD.
std::wstring Widen(std::string_view text);

}  // namespace ui::win32
