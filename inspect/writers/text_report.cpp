/*
 * Puts an analysis into words for a terminal. TextReport walks from the verdict through messages,
 * calls and events to the figures of each channel, gathers it all in one stream and replaces
 * control characters in the finished string. The other public functions each return a phrase or a
 * line without its newline, which leaves indenting and line ends to the caller. Nothing is
 * measured or sorted here: the order of every list is the one the analysis gives.
 */
#include <cmath>
#include <cstdio>
#include <sstream>

#include "inspect/events/line_steps.h"
#include "inspect/receivers/burst_anatomy.h"
#include "inspect/receivers/checksum_repair.h"
#include "inspect/writers/report.h"

namespace inspect {
namespace {

std::string fixed(double v, int decimals) {
    char buf[64];
    // snprintf stops at 63 characters, so a huge value is cut short instead of running past buf.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// "MMDDHHMM" as "MM-DD HH:MM"; anything else as it came.
std::string readableDate(const std::string& d) {
    // Only the length is checked: "12181055" becomes "12-18 10:55", and eight characters that are
    // not digits are split the same way.
    if (d.size() != 8) return d;
    return d.substr(0, 2) + "-" + d.substr(2, 2) + " " + d.substr(4, 2) + ":" + d.substr(6, 2);
}

// A path as the shell reads it back: quoted unless it is plain.
std::string shellWord(const std::string& s) {
    // An empty word counts as not plain, because unquoted it would vanish from the command line;
    // it comes out as ''.
    const bool plain = !s.empty() && s.find_first_not_of(
                                         "abcdefghijklmnopqrstuvwxyz"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789_-./+:,@%=") == std::string::npos;
    if (plain) return s;
    std::string q = "'";
    // Within single quotes the shell treats only the quote itself as special, so each one closes
    // the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The report goes to a terminal: a control character the files carried
// (in a decoded name, say) could move its cursor or retitle it, so each
// one but the line's end is shown as '?'.
std::string printable(std::string s) {
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would count as
    // negative, fall below 0x20 and turn the arrow in a step's line into question marks. Tabs are
    // replaced too.
    for (char& c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f') c = '?';
    return s;
}

}  // namespace

std::string RateWords(const RateEstimate& rate) {
    const auto& method = rate.method;
    if (method == "mains-hum")
        return "from the " + std::to_string(rate.mainsHz) + " Hz mains hum on the line";
    if (method == "fsk-tones") return "from the FSK burst's tones";
    if (method == "dtmf-grid") return "from the DTMF tones";
    if (method == "given") return "as given";
    // Any method not matched above ends here, so a new one needs its own test before this line or
    // it will be reported as the nominal rate.
    return "nothing on the line measured it (no mains hum, no burst whose tones fit the "
           "device's range): the device's nominal rate";
}

const char* PlacementWords(Placement p) {
    switch (p) {
        case Placement::BeforeFirstRing:
            return "before the first ring";
        case Placement::AfterFirstRing:
            return "after the first ring";
        // Shares the last return with any value outside the enumeration, so the result is never
        // null.
        case Placement::NoRing:
            break;
    }
    return "with no ring recorded on its channel";
}

std::string EventLine(const LineEvent& e) {
    std::string line = fixed(e.start, 3) + " s";
    // An event whose end is not after its start is shown as a single moment.
    if (e.end > e.start) line += " - " + fixed(e.end, 3) + " s";
    line += ", channel " + std::to_string(e.channel) + ": ";
    // Worked out once for all kinds, but only rings and the two caller-ID bursts append it.
    const std::string cut = e.cutStart && e.cutEnd ? ", cut by the file's start and end"
                            : e.cutStart           ? ", cut by the file's start"
                            : e.cutEnd             ? ", cut by the file's end"
                                                   : "";
    switch (e.kind) {
        case EventKind::Ring:
            // A ring that belongs to no call has call 0 and reads "ring, 25.0 Hz"; otherwise it
            // reads "ring 2 of call 1, 25.0 Hz".
            return line + "ring" +
                   (e.call > 0
                        ? " " + std::to_string(e.ringOfCall) + " of call " + std::to_string(e.call)
                        : std::string()) +
                   ", " + fixed(e.frequency, 1) + " Hz" + cut;
        case EventKind::Alert:
            return line + "dual-tone alert (2130 + 2750 Hz)";
        case EventKind::Step:
            // A hold within 0.01 s of kStepHeldMost counts as having reached it. Without that
            // margin, a value a hair below would be rounded to the same figure and shown as an
            // exact duration.
            return line + "step (line reversal or off-hook), level " + fixed(e.levelBefore, 0) +
                   " \u2192 " + fixed(e.levelAfter, 0) + " held " +
                   (e.heldAfter >= kStepHeldMost - 0.01 ? fixed(kStepHeldMost, 0) + " s or more"
                                                        : fixed(e.heldAfter, 1) + " s");
        case EventKind::Fsk:
            return line + "FSK caller-ID burst" + cut;
        case EventKind::Dtmf:
            return line + "DTMF caller-ID burst" + cut;
        case EventKind::DtmfLike:
            return line + "DTMF-like tones, likely speech (no message)";
    }
    return line;
}

std::string CallLine(const Call& c) {
    std::string line = "call " + std::to_string(c.number) + ", channel " +
                       std::to_string(c.channel) + ": " + std::to_string(c.rings) +
                       (c.rings == 1 ? " ring, " : " rings, ") + fixed(c.start, 3) + " s - " +
                       fixed(c.end, 3) + " s";
    // This note and the next are independent: a call that runs up against both edges of the file
    // gets both, and its ring count is then only what the recording holds.
    if (!c.startSeen)
        line +=
            "; the recording began too soon before its first ring to show whether "
            "it rang before";
    if (!c.endSeen)
        line +=
            "; the recording ended too soon after its last ring to show whether it rang "
            "again";
    return line;
}

const char* TimingWords(const MessageTiming& t) {
    // Tested first, so that ok is not read as a result when no judgement was made.
    if (!t.judged) return "not judged";
    return t.ok ? "as its standard asks" : "off its standard";
}

std::string PulseViewCommand(const SignalSet& set, double rate) {
    // One input format for all; each file opens in a session of its own.
    std::string cmd = "pulseview -I raw_analog:samplerate=" +
                      std::to_string(static_cast<long>(std::lround(rate))) + ":format=U8";
    for (const auto& name : set.names) cmd += " " + shellWord(name);
    return cmd;
}

std::string TextReport(const Analysis& a, const SignalSet& set, const OutputFiles& out) {
    std::ostringstream s;
    s << "Verdict: " << a.reason << "\n";
    if (!a.causes.empty()) {
        // A valid verdict can have causes too, but there they are warnings, not explanations. The
        // other heading promises an order that this loop does not make: a.causes must arrive
        // sorted.
        s << (a.verdict == Verdict::Valid ? "What may still make a box miss it:\n"
                                          : "Likely causes, most likely first:\n");
        for (const auto& c : a.causes) s << "  - " << c.text << "\n";
    }
    s << "\n";
    s << "Rate: " << fixed(a.rate.hz, 1) << " samples/s per channel (" << RateWords(a.rate)
      << ")\n";
    // a.samples counts one channel and the rate is per channel, so the quotient is in seconds:
    // 80000 samples at 8000 make 10.00 s.
    s << "Length: " << a.samples << " samples a channel, " << fixed(a.samples / a.rate.hz, 2)
      << " s\n\n";
    for (const auto& m : a.messages) {
        // The first test that fits names the message, so a failed checksum hides a field fault or
        // a missing digit. The note on repaired bits is added whichever heading was chosen.
        s << (!m.message.checksumOk ? "Damaged message (checksum fails)"
              : !m.message.fieldFault.empty()
                  ? "Damaged message (checksum holds, but " + m.message.fieldFault + ")"
              : m.message.incomplete ? "Incomplete message (a digit missing or in doubt)"
                                     : "Message")
          << (m.message.repairedBits > 0 ? " (" + RepairWords(m.message.repairedBits) + ")"
                                         : std::string())
          << " on channel " << m.channel << " at " << fixed(m.time, 2) << " s, "
          << StandardName(m.standard) << ":\n";
        // An incomplete message shows what was heard in place of a number, so that doubtful digits
        // are not taken for the caller's. This holds under the "Damaged" heading as well.
        if (m.message.incomplete) {
            s << "  heard:     " << (m.message.heard.empty() ? "no digits" : m.message.heard)
              << "\n";
            for (const auto& n : m.message.notes) s << "    " << n << "\n";
        } else if (!m.message.number.empty()) {
            s << "  number:    " << m.message.number << "\n";
        }
        if (!m.message.numberAbsent.empty())
            s << "  number withheld (" << m.message.numberAbsent << ")\n";
        if (!m.message.name.empty()) s << "  name:      " << m.message.name << "\n";
        if (!m.message.nameAbsent.empty())
            s << "  name withheld (" << m.message.nameAbsent << ")\n";
        if (!m.message.datetime.empty())
            s << "  date/time: " << readableDate(m.message.datetime) << "\n";
        s << "  level " << fixed(m.level, 1) << " steps RMS, signal to noise " << fixed(m.snrDb, 1)
          << " dB\n";
        if (const auto anatomy = AnatomyWords(m.message.anatomy, m.standard); !anatomy.empty())
            s << "  burst: " << anatomy << "\n";
        // "recorded" is added when the timing could not be judged: the line then reads "before the
        // first ring recorded", which claims no more than the file shows.
        s << "  sent " << PlacementWords(m.timing.placement)
          << (!m.timing.judged && m.timing.placement == Placement::BeforeFirstRing ? " recorded"
                                                                                   : "")
          << (m.timing.call > 0 ? " (call " + std::to_string(m.timing.call) + ")" : std::string())
          << ", timing " << TimingWords(m.timing) << ":\n";
        for (const auto& n : m.timing.notes) s << "    " << n << "\n";
    }
    if (!a.messages.empty()) s << "\n";
    if (!a.calls.empty()) {
        // The figure comes from the constant itself, so the heading follows if the threshold
        // changes.
        s << "Calls (a silence of more than " << fixed(kCallSilence, 0)
          << " s between two rings starts another):\n";
        for (const auto& c : a.calls) s << "  " << CallLine(c) << "\n";
        s << "\n";
    }
    if (!a.events.empty()) {
        s << "Line events:\n";
        for (const auto& e : a.events) s << "  " << EventLine(e) << "\n";
        s << "\n";
    }
    for (int c = 0; c < kChannels; ++c) {
        // Needs an entry in set.names and a.channels for every channel up to kChannels. A channel
        // without bursts still gets its line of levels.
        const auto& st = a.channels[c].stats;
        s << "Channel " << c << " (" << set.names[c] << "): min " << st.min << ", max " << st.max
          << ", mean " << fixed(st.mean, 1) << ", RMS " << fixed(st.rms, 1) << ", quiet level "
          << fixed(st.noiseRms, 2) << "; at 0-2: " << st.low << ", at 253-255: " << st.high << "\n";
        for (std::size_t k = 0; k < st.bursts.size(); ++k) {
            const auto& b = st.bursts[k];
            // burstKinds runs parallel to stats.bursts: entry k names the tones of burst k, so it
            // must be at least as long. An empty name leaves the tones out.
            const char* kind = StandardName(a.channels[c].burstKinds[k]);
            // Burst edges are sample positions and need dividing by the rate, unlike the times in
            // messages and events, which are already seconds.
            s << "  burst " << fixed(b.start / a.rate.hz, 3) << " - " << fixed(b.end / a.rate.hz, 3)
              << " s, RMS " << fixed(b.rms, 1) << ", SNR " << fixed(b.snrDb, 1) << " dB"
              << (*kind ? std::string(", tones: ") + kind : std::string()) << "\n";
        }
    }
    if (!out.folder.empty()) {
        s << "\nFiles in " << out.folder << ":";
        for (const auto& f : out.wav) s << " " << f;
        for (const auto& f : out.pictures) s << " " << f;
        if (!out.html.empty()) s << " " << out.html;
        s << "\n";
    }
    s << "\nTo look at the files in PulseView:\n  " << out.pulseview << "\n";
    // Done once on the whole text, so names, notes and paths from any section are covered, and so
    // is whatever a later section adds.
    return printable(s.str());
}

}  // namespace inspect
