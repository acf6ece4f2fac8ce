/*
 * Checks one framed message against the caller-ID rules and returns the first broken rule in
 * words, or an empty string when all hold. The entry point at the end first ties the length byte
 * to the span's size, then hands the message to the single or the multiple format's check by its
 * type byte. Those cut out the fields and pass them to small content tests, whose fault text
 * travels back up unchanged. The helpers index the span relying on the size checks made before
 * them, so those must stay first.
 */
#include "inspect/receivers/message_fields.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace inspect {
namespace {

// Message types: the multiple (MDMF, 0x80 in both standards) and the single
// data message format (SDMF, Bell 202's 0x04) of a call's caller ID. The
// message-waiting types (0x06, 0x82) carry no caller ID.
constexpr std::uint8_t kMdmf = 0x80, kSdmf = 0x04;

// Parameter types of a caller-ID MDMF message (ETSI EN 300 659-3 and
// Telcordia GR-30-CORE use the same codes for these) and the lengths each
// may have.
struct Parameter {
    std::uint8_t type;
    std::size_t least, most;
    const char* name;
};
// A type added here also needs a case in parameterFault; without one only its length is checked,
// as for 0x11.
constexpr Parameter kParameters[] = {
    {0x01, 8, 8, "date and time"},
    {0x02, 1, 20, "number"},
    {0x03, 1, 20, "called number"},
    {0x04, 1, 1, "reason the number is absent"},
    {0x07, 1, 50, "name"},
    {0x08, 1, 1, "reason the name is absent"},
    {0x11, 1, 1, "call type"},
    {0x12, 1, 20, "first called number"},
    {0x1A, 1, 20, "redirecting number"},
};

// The empty test is needed because all_of is true of an empty range. The limit of 20 matters for
// the single format, which has no table entry to bound its number.
bool dialable(std::span<const std::uint8_t> s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](std::uint8_t c) {
        return (c >= '0' && c <= '9') || c == '+' || c == '#' || c == '*' || c == ' ';
    });
}

bool reason(std::span<const std::uint8_t> s) {
    return s.size() == 1 && (s[0] == 'O' || s[0] == 'P');
}

bool printable(std::span<const std::uint8_t> s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](std::uint8_t c) {
        return (c >= 0x20 && c < 0x7F) || c >= 0xA0;
    });
}

std::string hex(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

// MMDDHHMM, the year not sent: 29 February is a date.
std::string dateFault(std::span<const std::uint8_t> s) {
    // The size is tested first, since two(6) below reads s[7].
    const bool digits = s.size() == 8 && std::all_of(s.begin(), s.end(),
                                                     [](auto c) { return c >= '0' && c <= '9'; });
    if (!digits) return "the date and time is not 8 digits";
    // Two ASCII digits to a number: for "0235…", two(0) is 2 and two(2) is 35, so the date is
    // refused as 02-35.
    const auto two = [&](std::size_t i) { return (s[i] - '0') * 10 + (s[i + 1] - '0'); };
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month = two(0), day = two(2);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d", month, day);
    // The month's range must be tested before it indexes kDays.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1])
        return std::string("the date ") + text + " is no date";
    std::snprintf(text, sizeof text, "%02d:%02d", two(4), two(6));
    if (two(4) > 23 || two(6) > 59) return std::string("the time ") + text + " is no time";
    return {};
}

std::string sdmfFault(std::span<const std::uint8_t> m) {
    // 11 is two header bytes, eight of date and at least one of number; it also keeps both
    // subspans below in range.
    if (m.size() < 11) return "a single data message too short for a date and a number";
    if (auto f = dateFault(m.subspan(2, 8)); !f.empty()) return f;
    const auto rest = m.subspan(10);
    if (!dialable(rest) && !reason(rest)) return "its number is neither digits nor a reason";
    return {};
}

std::string parameterFault(const Parameter& p, std::span<const std::uint8_t> body) {
    if (body.size() < p.least || body.size() > p.most)
        return std::string("its ") + p.name + " is " + std::to_string(body.size()) +
               " bytes long, where " + std::to_string(p.least) +
               (p.least == p.most ? "" : " to " + std::to_string(p.most)) + " are allowed";
    switch (p.type) {
        case 0x01:
            return dateFault(body);
        case 0x02:
        case 0x03:
        case 0x12:
        case 0x1A:
            return dialable(body) ? "" : std::string("its ") + p.name + " is not digits";
        case 0x04:
        case 0x08:
            return reason(body) ? "" : std::string("its ") + p.name + " is no reason code";
        case 0x07:
            return printable(body) ? "" : "its name holds unprintable bytes";
        default:
            return {};
    }
}

std::string mdmfFault(std::span<const std::uint8_t> m) {
    if (m.size() == 2) return "an empty message, no field in it";
    std::set<std::uint8_t> seen;
    for (std::size_t pos = 2; pos < m.size();) {
        // The first test guards the read of m[pos + 1]. With 10 bytes and a field at 6 claiming 3,
        // 6 + 2 + 3 = 11 overruns.
        if (pos + 2 > m.size() || pos + 2 + m[pos + 1] > m.size())
            return "its fields overrun the message's length";
        const auto type = m[pos];
        const auto body = m.subspan(pos + 2, m[pos + 1]);
        const auto p = std::find_if(std::begin(kParameters), std::end(kParameters),
                                    [&](const Parameter& k) { return k.type == type; });
        if (p == std::end(kParameters)) return "a field of unknown type " + hex(type);
        if (!seen.insert(type).second) return std::string("its ") + p->name + " comes twice";
        if (auto f = parameterFault(*p, body); !f.empty()) return f;
        // Moves on by at least the two header bytes, so the loop ends.
        pos += 2 + body.size();
    }
    const bool number = seen.contains(0x02), absent = seen.contains(0x04);
    if (!number && !absent) return "no number and no reason for its absence";
    if (number && absent) return "both a number and a reason for its absence";
    return {};
}

}  // namespace

std::string FskFieldFault(std::span<const std::uint8_t> m) {
    // The size test comes first so that m[1] exists; the sum is at most 257 and cannot wrap.
    if (m.size() < 2 || m[1] + 2u != m.size()) return "its length byte does not match its bytes";
    if (m[0] == kSdmf) return sdmfFault(m);
    if (m[0] == kMdmf) return mdmfFault(m);
    return "a message of type " + hex(m[0]) + ", which carries no caller ID";
}

}  // namespace inspect
