#include "scenario.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "device/supported_device.h"
#include "trace_make.h"

namespace hidsim {

ScenarioError::ScenarioError(int line, const std::string& message)
    : std::runtime_error(message), m_line(line) {}

namespace {

struct Token {
    std::string text;
    bool quoted = false;
};

// Words are separated by blanks; "..." is one token with \" and \\ escapes,
// so leading and trailing spaces of a name are visible; # outside quotes
// starts a comment.
std::vector<Token> tokenize(const std::string& line, int lineNo) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            Token t{{}, true};
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '\\') {
                    if (i + 1 >= line.size() || (line[i + 1] != '"' && line[i + 1] != '\\'))
                        throw ScenarioError(lineNo, "only \\\" and \\\\ may follow a backslash");
                    t.text += line[i + 1];
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    t.text += line[i++];
                }
            }
            if (!closed) throw ScenarioError(lineNo, "unterminated quoted string");
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                throw ScenarioError(lineNo, "a quoted string must be followed by a blank");
            tokens.push_back(std::move(t));
        } else {
            Token t;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                if (line[i] == '"') throw ScenarioError(lineNo, "a quote inside a word");
                t.text += line[i++];
            }
            tokens.push_back(std::move(t));
        }
    }
    return tokens;
}

class LineReader {
  public:
    LineReader(int lineNo, std::vector<Token> tokens)
        : m_line(lineNo), m_tokens(std::move(tokens)) {}

    const std::string& key() const { return m_tokens[0].text; }
    std::size_t argCount() const { return m_tokens.size() - 1; }

    void expectArgs(std::size_t n, const char* usage) const {
        if (argCount() != n) fail(std::string("expected: ") + usage);
    }
    [[noreturn]] void fail(const std::string& message) const {
        throw ScenarioError(m_line, message);
    }

    const Token& arg(std::size_t i) const { return m_tokens[i + 1]; }

    std::string quoted(std::size_t i) const {
        if (!arg(i).quoted)
            fail("'" + key() + "' takes a quoted string, e.g. " + key() + " \"text\"");
        return arg(i).text;
    }
    std::string word(std::size_t i) const {
        if (arg(i).quoted) fail("'" + key() + "' takes an unquoted word here");
        return arg(i).text;
    }

    long long integer(std::size_t i, long long lo, long long hi) const {
        const std::string w = word(i);
        int base = 10;
        std::size_t start = 0;
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            base = 16;
            start = 2;
        }
        long long v = 0;
        const char* first = w.data() + start;
        const char* last = w.data() + w.size();
        const auto [ptr, ec] = std::from_chars(first, last, v, base);
        if (ec != std::errc() || ptr != last || first == last)
            fail("'" + w + "' is not an integer");
        if (v < lo || v > hi)
            fail("'" + w + "' is out of range " + std::to_string(lo) + ".." + std::to_string(hi));
        return v;
    }

    // Seconds as a plain decimal number (no exponent, no sign).
    double seconds(std::size_t i) const {
        const std::string w = word(i);
        bool digit = false;
        int dots = 0;
        for (char c : w) {
            if (c >= '0' && c <= '9')
                digit = true;
            else if (c == '.')
                ++dots;
            else
                fail("'" + w + "' is not a number of seconds like 2 or 0.5");
        }
        if (!digit || dots > 1) fail("'" + w + "' is not a number of seconds like 2 or 0.5");
        // from_chars, unlike stod, ignores the locale (a Turkish one reads
        // "0.5" as 0) and reports a value beyond a double instead of throwing.
        double v = 0;
        const auto [ptr, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec == std::errc::result_out_of_range) fail("'" + w + "' is out of range");
        if (ec != std::errc() || ptr != w.data() + w.size())
            fail("'" + w + "' is not a number of seconds like 2 or 0.5");
        return v;
    }

  private:
    int m_line;
    std::vector<Token> m_tokens;
};

bool validName(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

struct Pending {
    DeviceConfig config;
    std::set<std::string> seen;  // keys given once
    std::optional<TraceMake> trace;
};

// `identity supported`: the supported caller-ID device's product string
// (its first model's), manufacturer and IDs, for those not given.
void applyIdentity(Pending& p) {
    if (!p.seen.count("identity")) return;
    DeviceConfig& d = p.config;
    if (p.seen.insert("product").second) d.product = device::supported::kNames[0];
    if (p.seen.insert("manufacturer").second) d.manufacturer = device::supported::kManufacturer;
    if (p.seen.insert("vid").second) d.vendorId = device::supported::kVendorId;
    if (p.seen.insert("pid").second) d.productId = device::supported::kProductId;
}

// `trace "<file>"`: the make of the device a recorder's device trace
// chose, for the lines not given.
void applyTrace(Pending& p) {
    if (!p.trace) return;
    DeviceConfig& d = p.config;
    const TraceMake& t = *p.trace;
    if (p.seen.insert("product").second) d.product = t.product;
    if (p.seen.insert("manufacturer").second) d.manufacturer = t.manufacturer;
    if (p.seen.insert("vid").second) d.vendorId = t.vendorId;
    if (p.seen.insert("pid").second) d.productId = t.productId;
    if (p.seen.insert("usage-page").second) d.usagePage = t.usagePage;
    if (p.seen.insert("descriptor").second) d.descriptor = t.descriptor;
    if (p.seen.insert("report-id").second) d.reportId = t.reportId;
    if (p.seen.insert("report-length").second) d.reportLength = t.reportLength;
    if (p.seen.insert("rate").second) d.rate = static_cast<double>(t.rate);
    // As the keys themselves would take them: a trace is outside input too.
    const auto outside = [&](const std::string& what) {
        throw ScenarioError(d.line, "device '" + d.name + "': the trace's " + what);
    };
    if (d.reportLength < 2 || d.reportLength > 4096)
        outside("reports are " + std::to_string(d.reportLength) + " bytes long, outside 2..4096");
    if (d.reportId < 0 || d.reportId > 255)
        outside("report ID " + std::to_string(d.reportId) + " is outside 0..255");
    if (!(d.rate >= 0 && d.rate <= 100000)) outside("rate is outside 0..100000");
}

// Bytes in hex, two digits each, separated by blanks.
std::vector<std::uint8_t> hexBytes(const LineReader& r, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        unsigned value = 0;
        const auto [end, error] =
            std::from_chars(word.data(), word.data() + word.size(), value, 16);
        if (word.size() != 2 || error != std::errc() || end != word.data() + word.size())
            r.fail("'" + word + "' is not a byte in two hex digits");
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (bytes.empty() || bytes.size() > 4096) r.fail("a descriptor holds 1 to 4096 bytes");
    return bytes;
}

void finish(Pending& p) {
    applyIdentity(p);
    applyTrace(p);
    const auto need = [&](const char* key) {
        if (!p.seen.count(key))
            throw ScenarioError(p.config.line,
                                "device '" + p.config.name + "' lacks '" + key + "'");
    };
    for (const char* key : {"path", "product", "manufacturer", "vid", "pid", "report-id",
                            "report-length", "rate", "signal"})
        need(key);
    if (p.config.plugged.empty())
        throw ScenarioError(p.config.line, "device '" + p.config.name + "' lacks a 'plug' line");
}

void parseDeviceLine(const LineReader& r, Pending& p, const std::filesystem::path& baseDir) {
    DeviceConfig& d = p.config;
    const std::string& key = r.key();
    if (key != "plug") {
        if (!p.seen.insert(key).second)
            r.fail("'" + key + "' given twice for device '" + d.name + "'");
    }
    if (key == "path") {
        r.expectArgs(1, "path \"<device path>\"");
        d.path = r.quoted(0);
        if (d.path.empty()) r.fail("the path must not be empty");
    } else if (key == "product") {
        r.expectArgs(1, "product \"<product string>\"");
        d.product = r.quoted(0);
    } else if (key == "manufacturer") {
        r.expectArgs(1, "manufacturer \"<manufacturer string>\"");
        d.manufacturer = r.quoted(0);
    } else if (key == "identity") {
        r.expectArgs(1, "identity supported");
        if (r.word(0) != "supported") r.fail("the only identity known is 'supported'");
    } else if (key == "serial") {
        r.expectArgs(1, "serial \"<serial number>\"");
        d.serial = r.quoted(0);
    } else if (key == "vid") {
        r.expectArgs(1, "vid <0..0xffff>");
        d.vendorId = static_cast<std::uint16_t>(r.integer(0, 0, 0xffff));
    } else if (key == "pid") {
        r.expectArgs(1, "pid <0..0xffff>");
        d.productId = static_cast<std::uint16_t>(r.integer(0, 0, 0xffff));
    } else if (key == "report-id") {
        r.expectArgs(1, "report-id <1..255> | report-id none");
        d.reportId = r.word(0) == "none" ? 0 : static_cast<int>(r.integer(0, 1, 255));
    } else if (key == "report-length") {
        r.expectArgs(1, "report-length <2..4096> (report ID byte included)");
        d.reportLength = static_cast<std::size_t>(r.integer(0, 2, 4096));
    } else if (key == "rate") {
        r.expectArgs(1, "rate <reports per second, 0..100000; 0 = as fast as read>");
        d.rate = static_cast<double>(r.integer(0, 0, 100000));
    } else if (key == "plug") {
        r.expectArgs(2, "plug <start seconds> <end seconds | ->");
        PlugInterval iv;
        iv.start = r.seconds(0);
        iv.end = r.word(1) == "-" ? kNever : r.seconds(1);
        if (!(iv.end > iv.start)) r.fail("a plug interval must end after it starts");
        if (!d.plugged.empty() && iv.start < d.plugged.back().end)
            r.fail("plug intervals must be in order and must not overlap");
        d.plugged.push_back(iv);
    } else if (key == "open-fail") {
        r.expectArgs(1, "open-fail <count> | open-fail always");
        if (r.word(0) == "always")
            d.openFailAlways = true;
        else
            d.openFailures = static_cast<int>(r.integer(0, 0, 1000000));
    } else if (key == "read-fail-after") {
        r.expectArgs(1, "read-fail-after <reports per connection>");
        d.readFailAfter = r.integer(0, 0, std::numeric_limits<long long>::max());
    } else if (key == "listed") {
        r.expectArgs(1, "listed <1..8>");
        d.listed = static_cast<int>(r.integer(0, 1, 8));
    } else if (key == "queue") {
        r.expectArgs(1, "queue <1..1000000> | queue unbounded");
        d.queueLimit =
            r.word(0) == "unbounded" ? 0 : static_cast<std::size_t>(r.integer(0, 1, 1000000));
    } else if (key == "usage-page") {
        r.expectArgs(1, "usage-page <0..0xffff>");
        d.usagePage = static_cast<std::uint16_t>(r.integer(0, 0, 0xffff));
    } else if (key == "descriptor") {
        r.expectArgs(1, "descriptor \"<bytes in hex, e.g. 06 00 ff ...>\"");
        d.descriptor = hexBytes(r, r.quoted(0));
    } else if (key == "trace") {
        r.expectArgs(1, "trace \"<a recorder's device trace>\"");
        std::filesystem::path file = r.quoted(0);
        if (file.is_relative()) file = baseDir / file;
        std::ifstream in(file, std::ios::binary);
        if (!in) r.fail("cannot read trace '" + file.string() + "'");
        try {
            p.trace = readTraceMake(in);
        } catch (const std::runtime_error& error) {
            r.fail("trace '" + file.string() + "': " + error.what());
        }
    } else if (key == "signal") {
        if (r.argCount() == 2 && r.word(0) == "synthetic") {
            d.signal = SignalKind::Synthetic;
            d.seed = static_cast<std::uint32_t>(r.integer(1, 0, 0xffffffffLL));
        } else if (r.argCount() == 2 && r.word(0) == "file") {
            d.signal = SignalKind::File;
            const std::string name = r.quoted(1);
            // The system would open the name cut at its first NUL.
            if (name.find('\0') != std::string::npos) r.fail("a file name cannot hold a NUL byte");
            std::filesystem::path file = name;
            if (file.is_relative()) file = baseDir / file;
            std::error_code error;
            if (!std::filesystem::exists(file, error))
                r.fail("cannot read signal file '" + file.string() + "'");
            // A folder opens like a file here, and its first read throws.
            if (!std::filesystem::is_regular_file(file, error))
                r.fail("signal file '" + file.string() + "' is not a file");
            std::ifstream in(file, std::ios::binary);
            if (!in) r.fail("cannot read signal file '" + file.string() + "'");
            try {
                d.signalBytes.assign(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
            } catch (const std::ios_base::failure&) {
                r.fail("cannot read signal file '" + file.string() + "'");
            }
            if (d.signalBytes.empty()) r.fail("signal file '" + file.string() + "' is empty");
        } else {
            r.fail("expected: signal synthetic <seed> | signal file \"<file>\"");
        }
    } else if (key == "log-reports") {
        r.fail("'log-reports' belongs before the first 'device' line");
    } else {
        r.fail("unknown key '" + key + "'");
    }
}

}  // namespace

Scenario parseScenario(std::istream& in, const std::filesystem::path& baseDir) {
    Scenario scenario;
    std::vector<Pending> devices;
    std::set<std::string> globalsSeen;
    std::string text;
    int lineNo = 0;
    while (std::getline(in, text)) {
        ++lineNo;
        auto tokens = tokenize(text, lineNo);
        if (tokens.empty()) continue;
        if (tokens[0].quoted) throw ScenarioError(lineNo, "a line must start with a key");
        LineReader r(lineNo, std::move(tokens));
        if (r.key() == "device") {
            r.expectArgs(1, "device <name made of letters, digits, _ - .>");
            const std::string name = r.word(0);
            if (!validName(name))
                r.fail("device name '" + name + "' may hold only letters, digits, _ - .");
            for (const auto& p : devices)
                if (p.config.name == name) r.fail("device '" + name + "' defined twice");
            if (!devices.empty()) finish(devices.back());
            Pending p;
            p.config.name = name;
            p.config.line = lineNo;
            devices.push_back(std::move(p));
        } else if (devices.empty()) {
            if (r.key() == "log-reports") {
                r.expectArgs(1, "log-reports yes|no");
                if (!globalsSeen.insert(r.key()).second) r.fail("'log-reports' given twice");
                const std::string v = r.word(0);
                if (v != "yes" && v != "no") r.fail("expected: log-reports yes|no");
                scenario.logReports = v == "yes";
            } else {
                r.fail("'" + r.key() + "' before the first 'device' line");
            }
        } else {
            parseDeviceLine(r, devices.back(), baseDir);
        }
    }
    if (in.bad()) throw ScenarioError(lineNo, "read error");
    if (!devices.empty()) finish(devices.back());
    std::set<std::string> paths;
    for (auto& p : devices) {
        if (!paths.insert(p.config.path).second)
            throw ScenarioError(p.config.line,
                                "path \"" + p.config.path + "\" used by two devices");
        scenario.devices.push_back(std::move(p.config));
    }
    return scenario;
}

const PlugInterval* pluggedAt(const DeviceConfig& device, double seconds) {
    for (const auto& interval : device.plugged)
        if (seconds >= interval.start && seconds < interval.end) return &interval;
    return nullptr;
}

Scenario loadScenario(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) throw ScenarioError(0, "cannot open the scenario file");
    return parseScenario(in, file.parent_path());
}

}  // namespace hidsim
