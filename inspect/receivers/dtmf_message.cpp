#include "inspect/receivers/dtmf_message.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace inspect {
namespace {

// Digits further apart than this belong to different messages.
constexpr double kMessageGapSeconds = 0.5;
// A start-to-start interval this many slots long has lost a digit; one
// between kIrregularSlots and that may have; one under kCrowdedSlots holds
// a digit too many.
constexpr double kMissingSlots = 1.5, kIrregularSlots = 1.25, kCrowdedSlots = 0.6;
// No exchange sends digits closer than this, start to start.
constexpr double kShortestSlotSeconds = 0.07;
// Nor further apart than this: digits of 70 ms with gaps of 230 ms at most.
constexpr double kLongestSlotSeconds = 0.3;
// A digit shorter than this share of the message's usual one, or this many
// dB weaker, or standing less far above the noise, is not to be trusted.
constexpr double kShortShare = 0.6;
constexpr double kWeakDb = 10;
constexpr double kMinSnrDb = 4;

bool isStart(char d) { return d == 'A' || d == 'B' || d == 'D'; }
bool isEnd(char d) { return d == 'C' || d == '#'; }
bool isNumberDigit(char d) { return d >= '0' && d <= '9'; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The cadence's slot: the plausible interval that the most intervals are
// a whole number of (within 15 %), the shorter on a tie; not the median of
// all, which digits lost in half the gaps would double, nor the shortest,
// which one digit cut short would halve.
double slotOf(const std::vector<double>& intervals, double rate) {
    const auto near = [](double interval, double slot, int times) {
        return std::abs(interval / (slot * times) - 1) < 0.15;
    };
    double best = 0;
    int bestCount = -1;
    for (const double c : intervals) {
        if (c < kShortestSlotSeconds * rate) continue;
        int count = 0;
        for (const double i : intervals)
            for (int k = 1; k <= 4; ++k)
                if (near(i, c, k)) {
                    ++count;
                    break;
                }
        if (count > bestCount || (count == bestCount && c < best)) best = c, bestCount = count;
    }
    if (bestCount < 0) return median(intervals);
    std::vector<double> one;
    for (const double i : intervals)
        if (near(i, best, 1)) one.push_back(i);
    return median(one);
}

// Whether digits close in time form a message at all, or only tones that
// passed for digits (speech, most likely: a voice's harmonics fit a digit's
// two tones now and then, one digit here and there, on no clock).
//
// Where the line lies: a real message that lost digits on the line still
// keeps the cadence of its sender, and what is left of it still reads as
// one. So a group is a message where
// - it is framed (the start digit and the end digit C) around at least one
//   digit: the framing is what no voice makes, both ends of it in order;
// - or one end of the framing stands and at least three number digits
//   follow or lead it (a message whose start or end was lost);
// - or, with neither end, at least six number digits (a number whose two
//   ends the line lost);
// and, in every case, the digits keep a digit clock: a slot of 70 to 300 ms
// start to start, most intervals a whole number of slots, and, unframed,
// few digits lost on it. A digit that is no number digit inside the body
// (a '*') counts against it. Anything short of that is tones, not a
// message, however incomplete; the analysis tells them as one event.
bool formsMessage(std::span<const DtmfDigit> g, double rate) {
    if (g.empty()) return false;
    const bool started = isStart(g.front().digit);
    const bool ended = g.size() > 1 && isEnd(g.back().digit);
    const std::size_t bodyFrom = started ? 1 : 0;
    const std::size_t bodyTo = ended ? g.size() - 1 : g.size();
    int numbers = 0, others = 0;
    for (std::size_t i = bodyFrom; i < bodyTo; ++i)
        (isNumberDigit(g[i].digit) ? numbers : others)++;
    if (numbers == 0 || others > 1 || others * 4 > numbers) return false;
    const int framing = int(started) + int(ended);
    if ((framing == 1 && numbers < 3) || (framing == 0 && numbers < 6)) return false;
    if (g.size() < 2) return false;
    std::vector<double> intervals;
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
        intervals.push_back(double(g[i + 1].start) - double(g[i].start));
    const double slot = slotOf(intervals, rate);
    if (slot < kShortestSlotSeconds * rate || slot > kLongestSlotSeconds * rate) return false;
    int onClock = 0, lost = 0;
    for (const double i : intervals) {
        const double ratio = i / slot;
        const double whole = std::max(1.0, std::round(ratio));
        if (std::abs(ratio / whole - 1) < 0.15) ++onClock;
        lost += int(whole) - 1;
    }
    if (framing < 2 && (3 * onClock < 2 * int(intervals.size()) || 2 * lost > numbers))
        return false;
    return true;
}

std::string format(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

std::string quoted(char d) { return std::string("'") + d + "'"; }

// One group of digits, close in time, as a message.
DtmfMessage frame(std::span<const DtmfDigit> g, double rate) {
    DtmfMessage out;
    Message& m = out.message;
    m.receiver = Receiver::Dtmf;
    out.start = g.front().start;
    out.end = g.back().end;
    m.position = static_cast<std::size_t>(double(out.end) * 8000 / rate);

    std::vector<double> intervals, lengths, powers;
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
        intervals.push_back(double(g[i + 1].start) - double(g[i].start));
    for (const auto& d : g) {
        lengths.push_back(double(d.end - d.start));
        powers.push_back(d.powerDb);
    }
    const double slot = slotOf(intervals, rate);
    const double length = median(lengths);
    const double power = median(powers);

    const bool started = isStart(g.front().digit);
    const bool ended = g.size() > 1 && isEnd(g.back().digit);
    const std::size_t bodyFrom = started ? 1 : 0;
    const std::size_t bodyTo = ended ? g.size() - 1 : g.size();  // one past

    // The body as heard, with '?' where the cadence says a digit was lost;
    // position is 1-based within the body, counting the lost ones.
    std::string heard, sent;
    sent += g.front().digit;
    if (!started) heard += g.front().digit;
    const auto lost = [&](std::size_t i) -> int {  // digits lost after digit i
        if (i + 1 >= g.size() || slot <= 0) return 0;
        const double ratio = intervals[i] / slot;
        return ratio >= kMissingSlots ? std::max(1, int(std::lround(ratio)) - 1) : 0;
    };
    const auto seconds = [&](double samples) { return format("%.2f s", samples / rate); };
    for (std::size_t i = 0; i + 1 < g.size(); ++i) {
        const int missing = lost(i);
        if (missing > 0) {
            const std::size_t at = heard.size() + 1;
            m.notes.push_back((missing == 1 ? "digit " + std::to_string(at) + " missing"
                                            : "digits " + std::to_string(at) + " to " +
                                                  std::to_string(at + missing - 1) + " missing") +
                              ": a gap of " + seconds(intervals[i]) + " from " +
                              quoted(g[i].digit) + " to " + quoted(g[i + 1].digit) +
                              ", where a digit comes every " + seconds(slot));
            heard.append(missing, '?');
            sent.append(missing, '?');
        }
        const double ratio = slot > 0 ? intervals[i] / slot : 1;
        if (missing == 0 && ratio >= kIrregularSlots)
            m.notes.push_back("a gap of " + seconds(intervals[i]) + " from " + quoted(g[i].digit) +
                              " to " + quoted(g[i + 1].digit) + ", where a digit comes every " +
                              seconds(slot) + ": a digit may be missing there");
        if (ratio < kCrowdedSlots)
            m.notes.push_back(quoted(g[i + 1].digit) + " only " + seconds(intervals[i]) +
                              " after " + quoted(g[i].digit) + ", where a digit comes every " +
                              seconds(slot) + ": one of them may be noise");
        const char next = g[i + 1].digit;
        sent += next;
        if (i + 1 >= bodyFrom && i + 1 < bodyTo) heard += next;
    }

    // Each digit's own doubts.
    std::size_t position = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const auto& d = g[i];
        const bool inBody = i >= bodyFrom && i < bodyTo;
        if (inBody) {
            position = heard.find_first_not_of('?', position);
            if (position == std::string::npos) position = heard.size();
            ++position;
        }
        const std::string which =
            inBody ? "digit " + std::to_string(position) + " (" + quoted(d.digit) + ")"
                   : (i == 0 ? "the start digit " : "the end digit ") + quoted(d.digit);
        std::vector<std::string> why;
        const double len = double(d.end - d.start);
        if (g.size() >= 3 && len < kShortShare * length)
            why.push_back(format("%.0f ms long", 1000 * len / rate) +
                          format(", where the others last %.0f ms", 1000 * length / rate));
        if (g.size() >= 3 && d.powerDb < power - kWeakDb)
            why.push_back(format("%.0f dB weaker than the others", power - d.powerDb));
        if (d.snrDb < kMinSnrDb) why.push_back(format("only %.1f dB above the noise", d.snrDb));
        if (inBody && !isNumberDigit(d.digit) && !(i == bodyFrom && !started))
            why.push_back("not a digit of a number");
        if (why.empty()) continue;
        std::string note = which + " uncertain: ";
        for (std::size_t k = 0; k < why.size(); ++k) note += (k ? "; " : "") + why[k];
        m.notes.push_back(note);
    }
    if (!started)
        m.notes.insert(m.notes.begin(), "no start digit (A, B or D): the first digit heard is " +
                                            quoted(g.front().digit));
    if (!ended)
        m.notes.push_back("no end digit C: the last digit heard is " + quoted(g.back().digit));
    m.incomplete = !m.notes.empty();

    m.bytes.assign(sent.begin(), sent.end());
    m.heard = heard;
    const char kind = started ? g.front().digit : 'A';
    if (kind == 'B' || kind == 'D') {
        m.numberAbsent = heard.empty() ? std::string(1, kind) : heard;
    } else {
        m.number = heard;
    }
    return out;
}

}  // namespace

std::vector<DtmfMessage> FrameDtmfMessages(std::span<const DtmfDigit> digits, double rate) {
    std::vector<DtmfMessage> out;
    if (!(rate > 0)) return out;
    const auto apart = static_cast<std::size_t>(kMessageGapSeconds * rate);
    std::size_t from = 0;
    for (std::size_t i = 1; i <= digits.size(); ++i) {
        const bool split = i == digits.size() || isEnd(digits[i - 1].digit) ||
                           isStart(digits[i].digit) || digits[i].start > digits[i - 1].end + apart;
        if (!split) continue;
        const auto g = digits.subspan(from, i - from);
        from = i;
        if (g.empty()) continue;
        if (!formsMessage(g, rate)) continue;
        out.push_back(frame(g, rate));
    }
    return out;
}

}  // namespace inspect
