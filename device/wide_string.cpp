#include "device/wide_string.h"

#include <cstdint>
#include <type_traits>

namespace device {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string toUtf8(const wchar_t* text, std::size_t maxCodePoints) {
    std::string out;
    if (text == nullptr) return out;
    for (std::size_t count = 0; *text != L'\0' && count < maxCodePoints; ++count) {
        // Through an unsigned type, so a negative 32-bit wchar_t is simply
        // out of range rather than sign-extended into something valid.
        std::uint32_t unit = static_cast<std::make_unsigned_t<wchar_t>>(*text++);
        char32_t cp = kReplacement;
        if constexpr (sizeof(wchar_t) == 2) {
            if (isHighSurrogate(unit) && isLowSurrogate(static_cast<std::uint16_t>(*text))) {
                const std::uint32_t low = static_cast<std::uint16_t>(*text++);
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            } else if (!isHighSurrogate(unit) && !isLowSurrogate(unit)) {
                cp = unit;
            }
        } else if (unit <= 0x10FFFF && !isHighSurrogate(unit) && !isLowSurrogate(unit)) {
            cp = unit;
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace device
