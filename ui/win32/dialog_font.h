#pragma once

#include <windows.h>

#include <string_view>

namespace ui::win32 {

// The window's font at a height in pixels: "MS Sans Serif" where the system
// has it with every character of `text` (its bitmap form is Western only),
// else "Microsoft Sans Serif", its TrueType successor, else the system's
// message font. The caller owns the font (DeleteObject).
HFONT MakeDialogFont(int pixels, std::wstring_view text);

// Whether the font has a glyph for every character of the text.
bool CoversText(HFONT font, std::wstring_view text);

// The size of a control's text drawn in its font.
SIZE TextExtent(HWND control, HFONT font);

// The height of a line of text in the font.
int LineHeight(HFONT font);

}  // namespace ui::win32
