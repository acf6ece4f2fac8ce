#pragma once
// The inspector's page read as a browser would tokenize its markup: the tags
// in order with their attributes. A test compares the tags of a page with
// those of the same page made from harmless text: whatever a recording
// carried (a decoded name, a file's name) must stay text, never become a
// tag or an attribute. Only the markup the page itself writes is read:
// double-quoted attribute values, a <style> element of plain CSS, no
// comments.

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace inspect::page {

struct Tag {
    std::string name;  // lower case; "/p" for a closing tag, "!doctype" for the declaration
    std::vector<std::pair<std::string, std::string>> attributes;  // values as written

    bool operator==(const Tag&) const = default;

    const std::string* attribute(std::string_view key) const {
        for (const auto& [k, v] : attributes)
            if (k == key) return &v;
        return nullptr;
    }
};

struct Markup {
    std::vector<Tag> tags;
    std::string error;  // why the page does not tokenize as expected; empty when it does
};

namespace detail {

inline bool nameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '!' || c == '/';
}

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Text between tags: '&' only as one of the entities Qt writes, no '>'.
inline std::optional<std::string> checkText(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '>') return "a '>' in the text";
        if (text[i] != '&') continue;
        bool known = false;
        for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;"})
            known = known || text.substr(i, e.size()) == e;
        if (!known) return "a '&' that starts no entity the page writes";
    }
    return std::nullopt;
}

}  // namespace detail

inline Markup Tokenize(std::string_view page) {
    Markup m;
    std::size_t i = 0;
    const auto fail = [&](const std::string& why) {
        m.error = why + " at byte " + std::to_string(i);
        return m;
    };
    while (i < page.size()) {
        const auto open = page.find('<', i);
        if (const auto bad = detail::checkText(page.substr(i, open - i))) return fail(*bad);
        if (open == std::string_view::npos) break;
        i = open + 1;
        Tag tag;
        const auto nameEnd = std::find_if_not(page.begin() + i, page.end(), detail::nameChar);
        tag.name = detail::lower(page.substr(i, nameEnd - (page.begin() + i)));
        if (tag.name.empty() || tag.name == "/") return fail("a '<' that opens no tag");
        if (tag.name.starts_with("!--")) return fail("a comment");
        i = nameEnd - page.begin();
        for (;;) {
            while (i < page.size() && std::isspace(static_cast<unsigned char>(page[i]))) ++i;
            if (i >= page.size()) return fail("a tag that never closes");
            if (page[i] == '>') {
                ++i;
                break;
            }
            const auto keyEnd = std::find_if_not(page.begin() + i, page.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            });
            std::string key = detail::lower(page.substr(i, keyEnd - (page.begin() + i)));
            if (key.empty()) return fail("a character that starts no attribute");
            i = keyEnd - page.begin();
            std::string value;
            if (i < page.size() && page[i] == '=') {
                if (i + 1 >= page.size() || page[i + 1] != '"')
                    return fail("an attribute value not in double quotes");
                const auto close = page.find('"', i + 2);
                if (close == std::string_view::npos) return fail("a quote that never closes");
                value = page.substr(i + 2, close - i - 2);
                if (value.find('<') != std::string::npos) return fail("a '<' in an attribute");
                if (const auto bad = detail::checkText(value))
                    return fail(*bad + " of an attribute");
                i = close + 1;
            }
            tag.attributes.emplace_back(std::move(key), std::move(value));
        }
        const bool style = tag.name == "style";
        m.tags.push_back(std::move(tag));
        if (style) {  // its content is CSS, up to its end tag
            const auto end = page.find("</style>", i);
            if (end == std::string_view::npos) return fail("a style that never ends");
            if (page.substr(i, end - i).find('<') != std::string_view::npos)
                return fail("a '<' in the style");
            i = end;
        }
    }
    return m;
}

}  // namespace inspect::page
