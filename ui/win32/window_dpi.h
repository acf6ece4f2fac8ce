#pragma once
// The window's dots per inch, which the program lays itself out by: it
// declares itself aware of each monitor's DPI (per-monitor v2, in its
// manifest), so Windows stretches nothing and the design's 96-dpi pixels are
// scaled here instead.

#include <windows.h>

namespace ui::win32 {

inline constexpr UINT kDesignDpi = 96;

// The DPI of the monitor the window is on: GetDpiForWindow where Windows
// has it (10, 1607 and later), else the system's.
UINT WindowDpi(HWND window);

// Design pixels (at 96 dpi) at `dpi`, rounded to the nearest.
inline int Scaled(int pixels, UINT dpi) {
    return ::MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kDesignDpi));
}

}  // namespace ui::win32
