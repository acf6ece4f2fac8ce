#include "device/trace_text.h"

#include <cstdio>

namespace device {
namespace {

// Code points a terminal would act on or hide rather than show.
bool invisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF ||
           cp == 0xFFFD;
}

void appendEscape(std::string& out, const char* format, unsigned value) {
    char text[12];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

// The length of the valid UTF-8 sequence at the start of `text` and its code
// point, or 0 when it is not one (overlong forms and surrogates included).
std::size_t decode(std::string_view text, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string QuotedForTrace(std::string_view utf8, std::size_t maxBytes) {
    const bool cut = utf8.size() > maxBytes;
    const std::string_view shown = cut ? utf8.substr(0, maxBytes) : utf8;
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < shown.size()) {
        char32_t cp = 0;
        const std::size_t length = decode(shown.substr(pos), cp);
        if (length == 0) {
            appendEscape(out, "\\x%02x", static_cast<unsigned char>(shown[pos]));
            ++pos;
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            appendEscape(out, "\\x%02x", static_cast<unsigned>(cp));
        } else if (invisible(cp)) {
            appendEscape(out, "\\u%04x", static_cast<unsigned>(cp));
        } else {
            out.append(shown.substr(pos, length));
        }
        pos += length;
    }
    out += '"';
    if (cut) out += " (cut after " + std::to_string(maxBytes) + " bytes)";
    return out;
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

}  // namespace device
