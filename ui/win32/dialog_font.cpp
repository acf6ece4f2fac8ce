#include "ui/win32/dialog_font.h"

#include <cwchar>
#include <string>
#include <vector>

#include "ui/form_design.h"
#include "ui/win32/wide_text.h"

namespace ui::win32 {

namespace {

int CALLBACK noteFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;  // one is enough
}

bool hasFamily(const std::wstring& family) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    bool found = false;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &wanted, noteFamily, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

HFONT makeFont(const std::wstring& family, int pixels) {
    LOGFONTW font{};
    wcsncpy(font.lfFaceName, family.c_str(), LF_FACESIZE - 1);
    font.lfHeight = -pixels;  // the character's height, not the cell's
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    return CreateFontIndirectW(&font);
}

std::wstring messageFontFamily() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return {};
    return metrics.lfMessageFont.lfFaceName;
}

}  // namespace

bool CoversText(HFONT font, std::wstring_view text) {
    if (text.empty()) return true;
    std::vector<WORD> glyphs(text.size());
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    const DWORD done = GetGlyphIndicesW(screen, text.data(), static_cast<int>(text.size()),
                                        glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    if (done == GDI_ERROR) return false;
    for (WORD glyph : glyphs) {
        if (glyph == 0xFFFF) return false;
    }
    return true;
}

HFONT MakeDialogFont(int pixels, std::wstring_view text) {
    const std::wstring candidates[] = {Widen(design::kFontFamily), L"Microsoft Sans Serif"};
    for (const std::wstring& family : candidates) {
        if (!hasFamily(family)) continue;
        HFONT font = makeFont(family, pixels);
        if (font && CoversText(font, text)) return font;
        if (font) DeleteObject(font);
    }
    HFONT font = makeFont(messageFontFamily(), pixels);
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

SIZE TextExtent(HWND control, HFONT font) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(control, text.data(), length + 1);
    SIZE size{};
    HDC dc = GetDC(control);
    HGDIOBJ previous = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, text.c_str(), length, &size);
    SelectObject(dc, previous);
    ReleaseDC(control, dc);
    return size;
}

int LineHeight(HFONT font) {
    TEXTMETRICW metrics{};
    HDC screen = GetDC(nullptr);
    HGDIOBJ previous = SelectObject(screen, font);
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return metrics.tmHeight;
}

}  // namespace ui::win32
