/*
 * Turns a device's description into text and back, and brings pipe names and line lists into a
 * form that can be compared or walked. encode() and decodeDevice() share one fixed layout, a head
 * line with seven numbers and then four strings, so a change of order or count must be made in
 * both.
 */
#include "protocol.h"

#include <charconv>

namespace hidsim::hidstack {

namespace {

constexpr std::string_view kFound = "found";

// The whole text must be a decimal number from 0 to 65535; an empty word, a sign or 65536 fails.
bool number(std::string_view text, std::uint16_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string encode(const DeviceAnswer& a) {
    // Numbers on the first line; each string on a line of its own (a
    // scenario's strings hold no line ends).
    std::string text(kFound);
    for (const int value : {int{a.vendorId}, int{a.productId}, int{a.version}, int{a.usagePage},
                            int{a.usage}, a.reportId, int{a.reportLength}}) {
        text += ' ' + std::to_string(value);
    }
    for (const std::string* s : {&a.instanceId, &a.manufacturer, &a.product, &a.serial}) {
        text += '\n' + *s;
    }
    return text;
}

std::optional<DeviceAnswer> decodeDevice(std::string_view text) {
    // Strings may be empty: the line ends are the separators.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    // The text after the last line end is a part too, so an empty serial still makes the fifth
    // part.
    for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1) {
        parts.push_back(text.substr(from, at - from));
    }
    parts.push_back(text.substr(from));
    if (parts.size() != 5) return std::nullopt;

    std::vector<std::uint16_t> numbers;
    std::string_view head = parts[0];
    if (!head.starts_with(kFound)) return std::nullopt;
    head.remove_prefix(kFound.size());
    // Each round takes one space and one word. A doubled or trailing space leaves an empty word,
    // which number() rejects.
    while (!head.empty()) {
        if (head[0] != ' ') return std::nullopt;
        head.remove_prefix(1);
        const std::string_view word = head.substr(0, head.find(' '));
        std::uint16_t value = 0;
        if (!number(word, value)) return std::nullopt;
        numbers.push_back(value);
        head.remove_prefix(word.size());
    }
    if (numbers.size() != 7) return std::nullopt;
    DeviceAnswer a;
    a.vendorId = numbers[0];
    a.productId = numbers[1];
    a.version = numbers[2];
    a.usagePage = numbers[3];
    a.usage = numbers[4];
    a.reportId = numbers[5];
    a.reportLength = numbers[6];
    a.instanceId = parts[1];
    a.manufacturer = parts[2];
    a.product = parts[3];
    a.serial = parts[4];
    return a;
}

// Slashes and case are changed before the prefix is compared, so "//./PIPE/Ab/C" is recognised and
// becomes "\ab\c". The leading backslash stays.
std::string pipeKey(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '/') c = '\\';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    constexpr std::string_view kPipeFolder = "\\\\.\\pipe";
    if (key.starts_with(kPipeFolder)) key.erase(0, kPipeFolder.size());
    return key;
}

// Here a line end closes a line instead of separating two: "a\nb\n" gives two lines, and empty
// text none.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t at = text.find('\n', from);
        if (at == std::string_view::npos) at = text.size();
        result.emplace_back(text.substr(from, at - from));
        from = at + 1;
    }
    return result;
}

}  // namespace hidsim::hidstack
