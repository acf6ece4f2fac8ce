// The page: one self-contained HTML file per recording. Pictures go in as
// data: URLs, the style in the page; no script, no web font, nothing to
// fetch, so it opens offline and as an attachment, and its
// Content-Security-Policy tells the browser to keep it so. Narrow screens get the
// same page: the pictures shrink to the width, the tables wrap.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "inspect/receivers/burst_anatomy.h"
#include "inspect/receivers/checksum_repair.h"
#include "inspect/writers/escaping.h"
#include "inspect/writers/report.h"
#include "inspect/writers/svg_canvas.h"

namespace inspect {
namespace {

// Cleans before it escapes, so that the escaping works on valid UTF-8. The result goes into
// element text and double-quoted attributes alike. Apply it once, to plain text: a string that
// already holds tags would show them as text.
std::string html(const std::string& utf8) { return EscapeMarkup(CleanUtf8(utf8)); }

// Bytes from the line as they came, each one a Latin-1 character (a control
// character shows as U+FFFD).
std::string htmlLatin1(const std::string& bytes) { return html(Latin1ToUtf8(bytes)); }

// The decimal mark follows the C locale, and the timeline puts these numbers into CSS percentages,
// so the program has to run with a point as its mark. Output longer than 63 characters is cut.
std::string fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// What the browser may load for the page: its own style (the <style>
// element and the timeline's style attributes), its pictures as data:
// URLs, the WAVs beside it; no script, nothing from anywhere else, even if
// something the recording carried ever slipped past the escaping.
const char* const kContentSecurityPolicy =
    "default-src 'none'; img-src data:; media-src 'self'; style-src 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'";

// The class names here have to match the strings written below, among them what VerdictName and
// EventKindName return. Bars and list items share the event classes: a bar takes the colour as its
// own background, while li.event, the more specific selector, clears it for a list item and leaves
// the colour to the small square before the text. The min-width of 2px keeps an event of almost no
// length visible in its lane.
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 0 auto; max-width: 62em; padding: 0.8em;
       line-height: 1.4; color: #222; background: #fff; }
h1 { font-size: 1.35em; margin: 0.2em 0; }
h2 { font-size: 1.1em; margin-top: 1.5em; border-bottom: 1px solid #ccc; }
.files { color: #555; font-size: 0.9em; }
.verdict { padding: 0.6em 0.8em; border-radius: 6px; font-weight: bold; }
.verdict.valid { background: #e2f3e2; }
.verdict.corrupt, .verdict.undecoded, .verdict.incomplete { background: #fbe4e4; }
.verdict.no-burst, .verdict.no-signal { background: #fff1d0; }
table { border-collapse: collapse; margin: 0.4em 0; }
th, td { text-align: left; padding: 0.15em 0.8em 0.15em 0; vertical-align: top; }
th { font-weight: normal; color: #555; }
.number { font-size: 1.3em; font-weight: bold; }
.off { color: #a00; }
img { max-width: 100%; height: auto; border: 1px solid #ddd; }
figure { margin: 0.8em 0; }
figcaption { font-size: 0.9em; color: #555; }
.lanes { margin: 0.6em 0; }
.lane { display: flex; align-items: center; margin: 3px 0; }
.lane b { width: 3.5em; font-weight: normal; font-size: 0.9em; }
.track { position: relative; flex: 1; height: 1.3em; background: #f2f2f2; }
.track span { position: absolute; top: 0; bottom: 0; min-width: 2px; }
.key span { display: inline-block; width: 1em; height: 0.8em; margin: 0 0.3em 0 0.8em; }
ol.timeline { padding-left: 1.8em; }
li.event::before { content: ""; display: inline-block; width: 0.8em; height: 0.8em;
                   margin-right: 0.4em; }
.ring, li.ring::before { background: #bee6be; }
.alert, li.alert::before { background: #dcbef5; }
.step, li.step::before { background: #e66e00; }
.fsk, li.fsk::before { background: #ffdc96; }
.dtmf, li.dtmf::before { background: #b4d7ff; }
li.event { background: none; }
audio { width: 100%; max-width: 30em; }
td { overflow-wrap: anywhere; }
code { overflow-wrap: anywhere; font-size: 0.85em; }
)";

// Keeps the order of a.causes, so the heading's "most likely first" is true only if the analysis
// has sorted them. With no causes it writes nothing, not even the heading.
void causes(std::ostringstream& s, const Analysis& a) {
    if (a.causes.empty()) return;
    s << "<h2>"
      << (a.verdict == Verdict::Valid ? "What may still make a box miss it"
                                      : "Likely causes, most likely first")
      << "</h2>\n<ul id=\"causes\">\n";
    for (const auto& c : a.causes)
        s << "<li class=\"cause\" data-kind=\"" << html(c.kind) << "\">" << html(c.text)
          << "</li>\n";
    s << "</ul>\n";
}

// valueHtml goes in as it is, since callers pass spans and lists through it; they must escape any
// text inside it themselves.
void row(std::ostringstream& s, const char* name, const std::string& valueHtml) {
    s << "<tr><th>" << name << "</th><td>" << valueHtml << "</td></tr>\n";
}

// Writes one heading, table and list of timing notes per message, in the order of a.messages. What
// came from the line goes through htmlLatin1, the program's own words through html.
void messages(std::ostringstream& s, const Analysis& a) {
    for (const auto& m : a.messages) {
        const auto& msg = m.message;
        // The first test that holds names the message, so one with a failed checksum and a missing
        // digit is headed as damaged, not as incomplete. The note on repaired bits is added to
        // whichever heading was chosen.
        s << "<h2>"
          << (!msg.checksumOk ? "Damaged message (checksum fails)"
              : !msg.fieldFault.empty()
                  ? "Damaged message (checksum holds, but " + html(msg.fieldFault) + ")"
              : msg.incomplete ? "Incomplete message (a digit missing or in doubt)"
                               : "Message")
          << (msg.repairedBits > 0 ? " (" + RepairWords(msg.repairedBits) + ")" : std::string())
          << "</h2>\n<table class=\"message\">\n";
        // Decided by the incomplete flag alone, whatever the heading says: digits in doubt appear
        // as "Heard", in the colour for faults, and never under "Number".
        if (msg.incomplete) {
            row(s, "Heard",
                "<span class=\"number off\">" +
                    (msg.heard.empty() ? std::string("no digits") : htmlLatin1(msg.heard)) +
                    "</span>");
            // Built as a string first because row takes finished HTML; each note is escaped on its
            // own so that the list tags stay tags.
            std::string notes = "<ul class=\"incomplete\">";
            for (const auto& n : msg.notes) notes += "<li>" + html(n) + "</li>";
            row(s, "Why", notes + "</ul>");
        } else {
            // An empty number reads "withheld". The reason is added whenever one was sent,
            // independently of whether there is a number.
            row(s, "Number",
                "<span class=\"number\">" +
                    (msg.number.empty() ? std::string("withheld") : htmlLatin1(msg.number)) +
                    "</span>" +
                    (msg.numberAbsent.empty() ? ""
                                              : " (reason " + htmlLatin1(msg.numberAbsent) + ")"));
        }
        // A name wins over a reason for its absence. With neither, the row is left out rather than
        // claim that a name was withheld.
        if (!msg.name.empty() || !msg.nameAbsent.empty())
            row(s, "Name",
                msg.name.empty() ? "withheld (reason " + htmlLatin1(msg.nameAbsent) + ")"
                                 : htmlLatin1(msg.name));
        // Eight characters are split in pairs: 03151422 becomes 03-15 14:22. The length test also
        // keeps the substr offsets inside the string; a date of another length is shown as it
        // came.
        if (msg.datetime.size() == 8) {
            const auto& d = msg.datetime;
            row(s, "Date, time",
                htmlLatin1(d.substr(0, 2) + "-" + d.substr(2, 2) + " " + d.substr(4, 2) + ":" +
                           d.substr(6, 2)) +
                    " (month-day hour:minute, as sent)");
        } else if (!msg.datetime.empty()) {
            row(s, "Date, time", htmlLatin1(msg.datetime));
        }
        row(s, "Standard", html(StandardName(m.standard)));
        row(s, "Channel", std::to_string(m.channel));
        row(s, "Burst",
            fixed(m.time, 2) + " - " + fixed(m.end, 2) + " s, " + fixed(m.level, 1) +
                " steps RMS, signal to noise " + fixed(m.snrDb, 1) + " dB");
        // Empty words leave out the row.
        if (const auto anatomy = AnatomyWords(msg.anatomy, m.standard); !anatomy.empty())
            row(s, "Anatomy", html(anatomy));
        // Not judged: where it sat in its call, the file cannot show.
        row(s, "Sent",
            html(PlacementWords(m.timing.placement)) +
                (!m.timing.judged && m.timing.placement == Placement::BeforeFirstRing ? " recorded"
                                                                                      : ""));
        // Call numbers count from 1 here; 0 stands for a message tied to no call.
        if (m.timing.call > 0) row(s, "Call", std::to_string(m.timing.call));
        // TimingWords is asked only when the timing is ok. Otherwise the cell just says so, and
        // the notes listed under the table give the details.
        row(s, "Timing",
            m.timing.ok ? std::string(TimingWords(m.timing))
                        : std::string("<span class=\"off\">off its standard</span>"));
        s << "</table>\n<ul class=\"timing\">\n";
        for (const auto& n : m.timing.notes) s << "<li>" << html(n) << "</li>\n";
        s << "</ul>\n";
    }
}

// Per channel that has any, its events as bars along the file, then the
// same as a list.
void timeline(std::ostringstream& s, const Analysis& a) {
    s << "<h2>Timeline</h2>\n";
    if (a.events.empty()) {
        s << "<p>Nothing happened on the line: no ring, alert, step or caller-ID burst.</p>\n";
        return;
    }
    // Bar positions are divided by this length, so the tiny floor keeps a recording of no samples
    // from dividing by zero.
    const double length = std::max(1e-9, a.samples / a.rate.hz);
    s << "<div class=\"lanes\">\n";
    // Goes through all events once per channel to see whether it needs a lane, and again to draw
    // the bars; the events may therefore come in any order.
    for (int c = 0; c < kChannels; ++c) {
        bool any = false;
        for (const auto& e : a.events) any |= e.channel == c;
        if (!any) continue;
        s << "<div class=\"lane\"><b>ch " << c << "</b><div class=\"track\">";
        // Positions are percentages of the file's length, so the lanes scale with the window: an
        // event from 12 to 15 s in a 60 s file gets left 20.00% and width 5.00%. The kind's name
        // is written unescaped as a class, so it has to be a plain word.
        for (const auto& e : a.events) {
            if (e.channel != c) continue;
            s << "<span class=\"" << EventKindName(e.kind)
              << "\" style=\"left:" << fixed(100 * e.start / length, 2)
              << "%;width:" << fixed(100 * (e.end - e.start) / length, 2) << "%\" title=\""
              << html(EventLine(e)) << "\"></span>";
        }
        s << "</div></div>\n";
    }
    s << "<p class=\"key\">";
    // A kind added to this key needs its colour in kStyle too, or its square stays blank.
    for (const auto kind :
         {EventKind::Ring, EventKind::Alert, EventKind::Step, EventKind::Fsk, EventKind::Dtmf})
        s << "<span class=\"" << EventKindName(kind) << "\"></span>" << EventKindName(kind);
    s << " &nbsp; 0 - " << fixed(length, 1) << " s</p>\n</div>\n<ol class=\"timeline\">\n";
    // One list for all channels, in the order of a.events; the channel is kept in data-channel.
    for (const auto& e : a.events)
        s << "<li class=\"event " << EventKindName(e.kind) << "\" data-channel=\"" << e.channel
          << "\">" << html(EventLine(e)) << "</li>\n";
    s << "</ol>\n";
}

// The rings grouped into calls, one line each.
void calls(std::ostringstream& s, const Analysis& a) {
    // Without calls the heading is left out as well.
    if (a.calls.empty()) return;
    s << "<h2>Calls</h2>\n<ul id=\"calls\">\n";
    for (const auto& c : a.calls)
        s << "<li class=\"call\" data-channel=\"" << c.channel << "\" data-rings=\"" << c.rings
          << "\">" << html(CallLine(c)) << "</li>\n";
    s << "</ul>\n";
}

// Shown through img, the SVG is a document of its own: its ids and styles cannot clash with those
// of the page or of another picture. Base64 also spares escaping the quotes and angle brackets of
// the SVG inside the attribute.
void figure(std::ostringstream& s, const EmbeddedPicture& p) {
    s << "<figure><img alt=\"" << html(p.caption) << "\" src=\"data:image/svg+xml;base64,"
      << Base64(p.svg) << "\"><figcaption>" << html(p.caption) << "</figcaption></figure>\n";
}

// Lists every channel, also one without events. The same index picks the statistics and the file
// name, so set.names must have an entry for each channel.
void channels(std::ostringstream& s, const Analysis& a, const SignalSet& set) {
    s << "<h2>Channels</h2>\n<table class=\"channels\">\n<tr><th>channel</th><th>file</th>"
         "<th>RMS</th><th>quiet level</th><th>at 0-2</th><th>at 253-255</th></tr>\n";
    for (int c = 0; c < kChannels; ++c) {
        const auto& st = a.channels[c].stats;
        s << "<tr><td>" << c << "</td><td>" << html(set.names[c]) << "</td><td>" << fixed(st.rms, 1)
          << "</td><td>" << fixed(st.noiseRms, 2) << "</td><td>" << st.low << "</td><td>" << st.high
          << "</td></tr>\n";
    }
    s << "</table>\n";
}

}  // namespace

// Joins the sections from the verdict down to the raw channel figures; the helpers append to one
// stream, so the order of the calls is the order on the page. It only returns the text and writes
// no file. a.rate.hz must not be zero, as durations are divided by it.
std::string HtmlReport(const Analysis& a, const SignalSet& set, const OutputFiles& out,
                       const std::vector<EmbeddedPicture>& pictures) {
    std::ostringstream s;
    // The policy stands ahead of the style and the pictures because a policy in a meta element
    // does not govern what comes before it. The charset comes first of all, since browsers look
    // for it only near the start of the page.
    s << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << kContentSecurityPolicy
      << "\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Caller-ID recording: "
      << VerdictName(a.verdict) << "</title>\n<style>" << kStyle << "</style>\n</head>\n<body>\n";
    s << "<h1>Caller-ID recording</h1>\n<p class=\"files\">";
    for (int c = 0; c < kChannels; ++c) s << (c ? ", " : "") << html(set.names[c]);
    s << "<br>" << a.samples << " samples a channel, " << fixed(a.samples / a.rate.hz, 2)
      << " s at " << fixed(a.rate.hz, 1) << " samples/s (" << RateWords(a.rate) << ")</p>\n";
    // The verdict's name doubles as the CSS class that picks the box's background.
    s << "<p id=\"verdict\" class=\"verdict " << VerdictName(a.verdict) << "\">" << html(a.reason)
      << "</p>\n";
    causes(s, a);
    messages(s, a);
    calls(s, a);
    timeline(s, a);
    // The first picture has to be the overview, the order in which DrawPictures makes them; the
    // others are taken as bursts. The second heading appears only if there is a burst to show.
    if (!pictures.empty()) {
        s << "<h2>Overview</h2>\n";
        figure(s, pictures.front());
        if (pictures.size() > 1) s << "<h2>Bursts</h2>\n";
        for (std::size_t k = 1; k < pictures.size(); ++k) figure(s, pictures[k]);
    }
    if (!out.wav.empty()) {
        // Written by the program, the WAVs lie beside the page; made in a
        // browser (no folder), they are offered for download there.
        s << "<h2>Listen</h2>\n<p>Each channel high-passed, at 8000 samples/s ("
          << (out.folder.empty() ? "the WAV files offered for download; saved beside this page, "
                                   "they play from there too"
                                 : "the WAV files beside this page")
          << ").</p>\n";
        // With preload set to none the browser reads a WAV only when it is played. The names serve
        // as relative URLs, so page and WAVs must stay in one folder; they are escaped for markup
        // but not percent-encoded.
        for (std::size_t k = 0; k < out.wav.size(); ++k)
            s << "<p>" << html(out.wav[k]) << "<br><audio controls preload=\"none\" src=\""
              << html(out.wav[k]) << "\"></audio></p>\n";
    }
    channels(s, a, set);
    s << "<h2>PulseView</h2>\n<p><code>" << html(out.pulseview) << "</code></p>\n";
    s << "</body>\n</html>\n";
    return s.str();
}

}  // namespace inspect
