#include "inspect/events/timing_rules.h"

#include "inspect/events/calls.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace inspect {
namespace {

constexpr double kNone = std::numeric_limits<double>::infinity();

// A gap's allowed range, in seconds.
struct Range {
    double min = -kNone, max = kNone;
    bool limits() const { return min > -kNone || max < kNone; }
};

// The timing each scheme asks of the exchange.
//
// V.23: ETSI EN 300 659-1 (V1.3.1, 2001-01), on-hook data transmission
// associated with ringing, its subclauses "data transmission prior to
// ringing" and "data transmission during ringing" (6.1.1 and 6.1.2 as far
// as secondary sources tell; the figures' names for the intervals, T1 to
// T6, differ between those sources and are not used here):
//  - prior to ringing, after the dual-tone alert (DT-AS), which a line
//    reversal may precede: the message begins 45 to 500 ms after the alert
//    ends, and the first ring begins 200 to 500 ms after the message ends.
//    That the alert comes at least 100 ms after the reversal we have from
//    secondary sources only. A ring-pulse alert (a short ring) instead of
//    the dual tone is timed like the first ring below;
//  - during ringing: the message begins 500 to 2000 ms after the first ring
//    ends, and ends at least 200 ms before the second ring begins.
// Bell 202: Telcordia GR-30-CORE (SR-TSV-002476 on the box's side) sends the
// message in the silent interval after the first power ring: beginning at
// least 500 ms after that ring, ending at least 200 ms before the next. The
// sources we read set no latest start but the silent interval itself (4 s
// in North America), so none is checked. GR-30-CORE sends nothing before
// the first ring.
// DTMF: the ETSI DTMF scheme (used in the Nordic countries, the Netherlands,
// India and others), as secondary sources summarise it after EN 300 659-1:
// ahead of the ringing, after a line reversal or a ring alert, the digits
// begin at least 200 ms after the reversal and the first ring begins 200 to
// 500 ms after the digits end. For digits between the first and second
// ring those sources give no figures; the V.23 ones are used, and the notes
// say that they are borrowed.
struct Scheme {
    const char* name;
    bool ahead;       // may be sent before the first ring
    bool needsAlert;  // ahead of the ringing: only after the dual-tone alert
    Range reversalToAlert, alertToMessage, reversalToMessage, messageToFirstRing;
    Range ringToMessage, messageToNextRing;  // during ringing
    const char* duringNote;                  // said of the during-ringing figures, if anything
};

const Scheme kEtsiV23{.name = "ETSI EN 300 659-1",
                      .ahead = true,
                      .needsAlert = true,
                      .reversalToAlert = {0.1, kNone},
                      .alertToMessage = {0.045, 0.5},
                      .reversalToMessage = {},
                      .messageToFirstRing = {0.2, 0.5},
                      .ringToMessage = {0.5, 2.0},
                      .messageToNextRing = {0.2, kNone},
                      .duringNote = nullptr};
const Scheme kTelcordia{.name = "Telcordia GR-30-CORE",
                        .ahead = false,
                        .needsAlert = false,
                        .reversalToAlert = {},
                        .alertToMessage = {},
                        .reversalToMessage = {},
                        .messageToFirstRing = {},
                        .ringToMessage = {0.5, kNone},
                        .messageToNextRing = {0.2, kNone},
                        .duringNote = nullptr};
const Scheme kEtsiDtmf{.name = "the ETSI DTMF scheme",
                       .ahead = true,
                       .needsAlert = false,
                       .reversalToAlert = {},
                       .alertToMessage = {},
                       .reversalToMessage = {0.2, kNone},
                       .messageToFirstRing = {0.2, 0.5},
                       .ringToMessage = {0.5, 2.0},
                       .messageToNextRing = {0.2, kNone},
                       .duringNote = "the V.23 figures of ETSI EN 300 659-1, borrowed"};

const Scheme& schemeFor(BurstKind standard) {
    switch (standard) {
        case BurstKind::Bell202:
            return kTelcordia;
        case BurstKind::Dtmf:
            return kEtsiDtmf;
        default:
            return kEtsiV23;
    }
}

// To the millisecond: the edges are known to a few, and a gap a hair's
// breadth from its limit must show which side it fell on.
std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f s", s);
    return buf;
}

std::string rangeText(const Range& r) {
    char buf[64];
    if (r.max == kNone) {
        std::snprintf(buf, sizeof buf, "at least %g s", r.min);
    } else if (r.min == -kNone) {
        std::snprintf(buf, sizeof buf, "at most %g s", r.max);
    } else {
        std::snprintf(buf, sizeof buf, "%g to %g s", r.min, r.max);
    }
    return buf;
}

// A gap of `gap` seconds from one thing to another, in words.
struct Gap {
    const char* later;   // "message began"
    const char* after;   // "after the alert ended"
    const char* before;  // "before the alert ended", when the gap is negative
};

class Checker {
  public:
    explicit Checker(const Scheme& scheme) : m_scheme(scheme) {}

    // `doubt`: seconds either way the gap may be off, its two edges'
    // uncertainties together. A gap is off its range only when it is off by
    // more than that; within it, it has the benefit of the doubt.
    void gap(const Gap& g, double value, double doubt, const Range& range,
             const char* source = nullptr) {
        std::string note = std::string(g.later) + " " + seconds(std::abs(value)) + " (± " +
                           seconds(doubt) + ") " + (value < 0 ? g.before : g.after);
        const std::string by = source ? std::string(source) : std::string(m_scheme.name);
        if (!range.limits()) {
            m_timing.notes.push_back(note);
        } else if (value + doubt < range.min || value - doubt > range.max) {
            fault(note + "; the standard asks " + rangeText(range) + " (" + by + ")");
        } else if (value < range.min || value > range.max) {
            m_timing.notes.push_back(note + " (" + by + ": " + rangeText(range) +
                                     ", kept within what the edges are known to)");
        } else {
            m_timing.notes.push_back(note + " (" + by + ": " + rangeText(range) + ")");
        }
    }
    void fault(std::string note) {
        if (m_timing.ok) m_timing.fault = note;
        m_timing.ok = false;
        m_timing.notes.push_back(std::move(note));
    }
    void note(std::string note) { m_timing.notes.push_back(std::move(note)); }

    MessageTiming& timing() { return m_timing; }
    const Scheme& scheme() const { return m_scheme; }

  private:
    const Scheme& m_scheme;
    MessageTiming m_timing;
};

// The channel's events of one kind, in time order.
std::vector<LineEvent> ofKind(const std::vector<LineEvent>& events, int channel, EventKind kind) {
    std::vector<LineEvent> out;
    for (const auto& e : events)
        if (e.channel == channel && e.kind == kind) out.push_back(e);
    std::sort(out.begin(), out.end(),
              [](const LineEvent& x, const LineEvent& y) { return x.start < y.start; });
    return out;
}

// The last event that begins before t and within `reach` seconds of it.
std::optional<LineEvent> lastBefore(const std::vector<LineEvent>& events, double t, double reach) {
    std::optional<LineEvent> found;
    for (const auto& e : events)
        if (e.start < t && t - e.start <= reach) found = e;
    return found;
}

// A message sent ahead of the ringing: the alert and the reversal before it,
// the first ring after it. Without a ring recorded the message may as well
// have come between two rings the file does not hold: only the gaps are told.
void checkAhead(Checker& c, double start, double end, double doubt,
                const std::vector<LineEvent>& alerts, const std::vector<LineEvent>& steps,
                const std::optional<LineEvent>& firstRing) {
    const Scheme& s = c.scheme();
    if (!s.ahead && firstRing)
        c.fault(std::string("message sent before the first ring; ") + s.name +
                " sends it between the first and the second ring");
    const auto alert = lastBefore(alerts, start, 3);
    const auto reversal = lastBefore(steps, alert ? alert->start : start, 5);
    if (alert) {
        if (reversal)
            c.gap({"the alert began", "after the line reversal", "before the line reversal"},
                  alert->start - reversal->end, alert->uncertainty + reversal->uncertainty,
                  s.reversalToAlert);
        c.gap({"message began", "after the alert ended", "before the alert ended"},
              start - alert->end, doubt + alert->uncertainty, s.alertToMessage);
    } else if (s.needsAlert && firstRing) {
        c.fault(std::string("no dual-tone alert before the message; ") + s.name +
                " asks for one (or a short ring) before a message sent ahead of the ringing");
    }
    if (reversal && !alert)
        c.gap({"message began", "after the line reversal", "before the line reversal"},
              start - reversal->end, doubt + reversal->uncertainty, s.reversalToMessage);
    if (firstRing)
        c.gap({"the first ring began", "after the message ended", "before the message ended"},
              firstRing->start - end, doubt + firstRing->uncertainty, s.messageToFirstRing);
}

// A message sent after a ring of its call: its gaps to that ring and to
// the next of the same call.
void checkDuring(Checker& c, double start, double end, double doubt,
                 const std::vector<LineEvent>& rings, std::size_t before, double fileSeconds) {
    const Scheme& s = c.scheme();
    const auto& ring = rings[before];
    const std::string call = "call " + std::to_string(ring.call);
    if (ring.ringOfCall > 1)
        c.note("the message came after ring " + std::to_string(ring.ringOfCall) + " of its " +
               call + ", not the first");
    if (ring.cutStart)
        c.note("the ring before it was cut by the file's start: it began before the recording");
    else if (ring.end - ring.start < 0.35)
        c.note("the ring before it lasted " + seconds(ring.end - ring.start) +
               ": a short ring, as a ring-pulse alert is");
    c.gap({"message began", "after the first ring ended", "before the first ring ended"},
          start - ring.end, doubt + ring.uncertainty, s.ringToMessage, s.duringNote);
    if (before + 1 < rings.size() && rings[before + 1].call == ring.call) {
        const auto& next = rings[before + 1];
        c.gap({"the second ring began", "after the message ended", "before the message ended"},
              next.start - end, doubt + next.uncertainty, s.messageToNextRing, s.duringNote);
    } else if (fileSeconds - end <= kCallSilence) {
        c.note("the recording ended " + seconds(fileSeconds - end) +
               " after the message; whether another ring came cannot be seen");
    } else {
        c.note("no ring recorded after the message in its " + call);
    }
}

}  // namespace

const char* PlacementName(Placement p) {
    switch (p) {
        case Placement::BeforeFirstRing:
            return "before-first-ring";
        case Placement::AfterFirstRing:
            return "after-first-ring";
        case Placement::NoRing:
            break;
    }
    return "no-ring";
}

MessageTiming CheckTiming(BurstKind standard, int channel, double start, double end,
                          const std::vector<LineEvent>& given, double fileSeconds) {
    // Rings not yet counted into calls (events made by hand) are counted here.
    std::vector<LineEvent> events = given;
    if (std::any_of(events.begin(), events.end(),
                    [](const LineEvent& e) { return e.kind == EventKind::Ring && e.call == 0; }))
        GroupCalls(events, fileSeconds);
    Checker c(schemeFor(standard));
    const auto rings = ofKind(events, channel, EventKind::Ring);
    const auto alerts = ofKind(events, channel, EventKind::Alert);
    const auto steps = ofKind(events, channel, EventKind::Step);
    // The message's own burst says how well its edges are known.
    double doubt = 0;
    for (const auto& e : events)
        if (e.channel == channel && (e.kind == EventKind::Fsk || e.kind == EventKind::Dtmf) &&
            e.start <= start && start < e.end)
            doubt = e.uncertainty;
    // The ring the message followed: the last to begin before it, if the
    // silence since does not end its call.
    std::optional<std::size_t> before;
    for (std::size_t k = 0; k < rings.size(); ++k)
        if (rings[k].start < start) before = k;
    if (before && start - rings[*before].end > kCallSilence) before.reset();
    if (before) {
        c.timing().placement = Placement::AfterFirstRing;
        c.timing().call = rings[*before].call;
        checkDuring(c, start, end, doubt, rings, *before, fileSeconds);
        return std::move(c.timing());
    }
    // Ahead of the ringing: the first ring of its call, if one came.
    std::optional<LineEvent> next;
    for (const auto& r : rings)
        if (r.start >= start && r.start - end <= kCallSilence) {
            next = r;
            break;
        }
    c.timing().placement = next ? Placement::BeforeFirstRing : Placement::NoRing;
    if (next) c.timing().call = next->call;
    // Nothing before it tells where its call began, and the file began too
    // soon before it to show that no ring came: nothing to judge.
    const bool announced = lastBefore(alerts, start, 3) || lastBefore(steps, start, 5);
    if (!announced && start <= kCallSilence) {
        c.timing().judged = false;
        char began[32];
        std::snprintf(began, sizeof began, "%.2f s", start);
        c.note(std::string("the recording began ") + began +
               " before the message; whether a ring came before cannot be seen");
        return std::move(c.timing());
    }
    if (!next)
        c.note("no ring recorded on channel " + std::to_string(channel) +
               " within a cadence's silence of the message: where it sat against the ringing "
               "cannot be told");
    checkAhead(c, start, end, doubt, alerts, steps, next);
    return std::move(c.timing());
}

}  // namespace inspect
