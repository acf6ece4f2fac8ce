#include "trace_make.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <stdexcept>

namespace hidsim {
namespace {

constexpr std::string_view kPrefix = "callerid.device: ";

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

unsigned hexValue(std::string_view digits) {
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw std::runtime_error("'" + std::string(digits) + "' is not hexadecimal");
    return value;
}

// A trace line's words after its time: the quoted ones unquoted.
struct Words {
    std::vector<std::string> items;
    const std::string& operator[](std::size_t i) const {
        static const std::string none;
        return i < items.size() ? items[i] : none;
    }
};

Words split(std::string_view body) {
    Words words;
    std::size_t pos = 0;
    while (pos < body.size()) {
        if (body[pos] == ' ') {
            ++pos;
        } else if (body[pos] == '"') {
            ++pos;
            words.items.push_back(unquoteTraceText(body, pos));
        } else {
            const std::size_t end = body.find(' ', pos);
            std::string word(body.substr(pos, end == std::string_view::npos ? end : end - pos));
            // "chosen "x": opened" gives ":" after the quote; keep words plain.
            while (!word.empty() && (word.back() == ':' || word.back() == ',')) word.pop_back();
            if (!word.empty()) words.items.push_back(std::move(word));
            pos = end == std::string_view::npos ? body.size() : end;
        }
    }
    return words;
}

long number(const std::string& word) {
    long value = 0;
    const int base = word.rfind("0x", 0) == 0 ? 16 : 10;
    const char* first = word.data() + (base == 16 ? 2 : 0);
    const auto [end, error] = std::from_chars(first, word.data() + word.size(), value, base);
    if (error != std::errc() || end != word.data() + word.size())
        throw std::runtime_error("'" + word + "' is not a number");
    return value;
}

struct Seen {
    std::string manufacturer, product;
    long vendorId = 0, productId = 0, usagePage = 0;
};

struct FirstReport {
    bool numbered = false;
    long id = 0;
    long length = 0;
};

}  // namespace

std::string unquoteTraceText(std::string_view line, std::size_t& pos) {
    std::string text;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') return text;
        if (c != '\\') {
            text += c;
            continue;
        }
        if (pos >= line.size()) break;
        const char kind = line[pos++];
        if (kind == 'x' && pos + 2 <= line.size()) {
            text += static_cast<char>(hexValue(line.substr(pos, 2)));
            pos += 2;
        } else if (kind == 'u' && pos + 4 <= line.size()) {
            appendUtf8(text, hexValue(line.substr(pos, 4)));
            pos += 4;
        } else if (kind == '"' || kind == '\\') {
            text += kind;
        } else {
            throw std::runtime_error(std::string("unknown escape \\") + kind);
        }
    }
    throw std::runtime_error("a quoted string does not close");
}

TraceMake readTraceMake(std::istream& in) {
    std::map<std::string, Seen> seen;
    std::map<std::string, std::vector<std::uint8_t>> descriptors;
    std::map<std::string, FirstReport> firstReports;
    std::map<std::string, std::vector<long>> rates;
    std::optional<std::string> chosen;
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t at = line.find(kPrefix);
        if (at == std::string::npos) continue;
        std::string_view body(line);
        body.remove_prefix(at + kPrefix.size());
        const std::size_t time = body.find(" s: ");
        if (time == std::string_view::npos) continue;
        body.remove_prefix(time + 4);
        try {
            const Words w = split(body);
            const std::string& what = w[0];
            if (what == "seen") {
                Seen& s = seen[w[1]];
                for (std::size_t i = 2; i + 1 < w.items.size(); i += 2) {
                    const std::string& key = w[i];
                    if (key == "vid") s.vendorId = number(w[i + 1]);
                    if (key == "pid") s.productId = number(w[i + 1]);
                    if (key == "usage-page") s.usagePage = number(w[i + 1]);
                    if (key == "manufacturer") s.manufacturer = w[i + 1];
                    if (key == "product") s.product = w[i + 1];
                }
            } else if (what == "chosen") {
                chosen = w[1];
            } else if (what == "descriptor" && w[2] == "hex") {
                std::vector<std::uint8_t>& bytes = descriptors[w[1]];
                bytes.clear();
                for (std::size_t i = 3; i < w.items.size(); ++i)
                    bytes.push_back(static_cast<std::uint8_t>(hexValue(w[i])));
            } else if (what == "report" && !firstReports.count(w[2])) {
                FirstReport& r = firstReports[w[2]];
                r.numbered = w[3] == "id";
                r.id = r.numbered ? number(w[4]) : 0;
                r.length = number(w[5]);
            } else if (what == "rate") {
                rates[w[1]].push_back(number(w[2]));
            }
        } catch (const std::exception& error) {
            throw std::runtime_error("line " + std::to_string(lineNo) + ": " + error.what());
        }
    }
    if (!chosen) throw std::runtime_error("the trace chose no device (no 'chosen' line)");
    TraceMake make;
    make.path = *chosen;
    const auto found = seen.find(make.path);
    if (found == seen.end()) throw std::runtime_error("the trace never lists " + make.path);
    make.product = found->second.product;
    make.manufacturer = found->second.manufacturer;
    make.vendorId = static_cast<std::uint16_t>(found->second.vendorId);
    make.productId = static_cast<std::uint16_t>(found->second.productId);
    make.usagePage = static_cast<std::uint16_t>(found->second.usagePage);
    if (!descriptors.count(make.path) || descriptors[make.path].empty())
        throw std::runtime_error("the trace has no report descriptor of " + make.path);
    make.descriptor = descriptors[make.path];
    const auto report = firstReports.find(make.path);
    if (report == firstReports.end())
        throw std::runtime_error("the trace shows no report of " + make.path);
    make.reportId = static_cast<int>(report->second.id);
    // hidapi hands an unnumbered report over without the 0 the link puts first.
    make.reportLength =
        static_cast<std::size_t>(report->second.length) + (report->second.numbered ? 0 : 1);
    std::vector<long>& rate = rates[make.path];
    if (rate.empty())
        throw std::runtime_error("the trace tells no rate of " + make.path +
                                 " (it was open less than a second)");
    std::sort(rate.begin(), rate.end());
    make.rate = rate[rate.size() / 2];
    return make;
}

}  // namespace hidsim
