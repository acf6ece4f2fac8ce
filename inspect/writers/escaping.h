#pragma once
// Text made safe for the formats the writers produce. What the line
// carried (a caller's name, a number) is bytes in whatever character set the
// exchange used; the writers' own words are UTF-8.

#include <string>

namespace inspect {

// Each byte as the Latin-1 character of that value, in UTF-8: a name in
// another character set stays visible, byte for byte, instead of vanishing.
std::string Latin1ToUtf8(const std::string& bytes);

// UTF-8 with each byte that does not belong to a well-formed sequence, and
// each control character other than tab and newline, replaced by U+FFFD: an
// XML parser (an SVG's) rejects a whole document for one such byte.
std::string CleanUtf8(const std::string& text);

// For HTML and SVG, in text and in attributes quoted with ": & < > " as
// references.
std::string EscapeMarkup(const std::string& utf8);

}  // namespace inspect
