/*
 * Turns a finished analysis into one indented JSON text for other programs to read. Lists are
 * built as local arrays and assigned to the root once they are full; the assignment copies, so a
 * later change to the local would not reach the output. Strings taken from the analysis or the
 * file names pass through q or latin1, because the library's dump throws on bytes that are not
 * UTF-8. Several keys appear only when they have a meaning, so a reader has to test for the key
 * instead of expecting null or zero.
 */
#include <nlohmann/json.hpp>

#include "inspect/receivers/burst_anatomy.h"
#include "inspect/writers/escaping.h"
#include "inspect/writers/report.h"

namespace inspect {
namespace {

// Keys in the order they are set: the verdict first, as a reader wants it.
using Json = nlohmann::ordered_json;

// The writers' own words, with any byte that is not UTF-8 made U+FFFD.
std::string q(const std::string& s) { return CleanUtf8(s); }

// Bytes as they came, so that a name in another character set stays visible.
std::string latin1(const std::string& s) { return Latin1ToUtf8(s); }

}  // namespace

// Needs a rate other than zero, since sample positions are divided by it, and an entry for each
// channel in a.channels and set.names.
std::string JsonReport(const Analysis& a, const SignalSet& set, const OutputFiles& out) {
    Json root = Json::object();
    // The words from VerdictName and its like go in without q, so they have to be valid UTF-8
    // already.
    root["verdict"] = VerdictName(a.verdict);
    root["reason"] = q(a.reason);
    // A braced list in which each item is a pair starting with a string becomes an object; one
    // item of another shape would turn the whole into an array.
    Json rate{{"hz", a.rate.hz}, {"method", q(a.rate.method)}};
    // The two further rates are written only when positive; a missing key means there is no such
    // value.
    if (a.rate.implied > 0) rate["implied_hz"] = a.rate.implied;
    if (a.rate.mainsHz > 0) rate["mains_hz"] = a.rate.mainsHz;
    root["rate"] = rate;
    root["samples"] = static_cast<std::int64_t>(a.samples);
    root["duration_s"] = a.samples / a.rate.hz;

    Json messages = Json::array();
    // An empty number or name stays in the object as an empty string; the reason for it, if one
    // was sent, follows in number_absent or name_absent.
    for (const auto& m : a.messages) {
        Json notes = Json::array();
        for (const auto& n : m.timing.notes) notes.push_back(q(n));
        Json o{{"channel", m.channel},
               {"standard", StandardName(m.standard)},
               {"time_s", m.time},
               {"end_s", m.end},
               {"number", latin1(m.message.number)},
               {"name", latin1(m.message.name)},
               {"datetime", latin1(m.message.datetime)},
               {"checksum_ok", m.message.checksumOk},
               {"repaired_bits", m.message.repairedBits},
               {"level_rms", m.level},
               {"snr_db", m.snrDb},
               {"placement", PlacementName(m.timing.placement)},
               {"timing_ok", m.timing.ok},
               {"timing_notes", notes}};
        o["timing_judged"] = m.timing.judged;
        // Left out for a message that belongs to no call, as 0 is no call number.
        if (m.timing.call > 0) o["call"] = m.timing.call;
        o["incomplete"] = m.message.incomplete;
        if (!m.message.fieldFault.empty()) o["field_fault"] = q(m.message.fieldFault);
        // A positive bit rate marks an anatomy that was measured. The object is written whole or
        // not at all, so its zeros are not mistaken for readings.
        if (const auto& b = m.message.anatomy; b.baud > 0)
            o["burst_anatomy"] = Json{{"seizure_bits", b.seizureBits},
                                      {"mark_bits", b.markBits},
                                      {"bit_rate", b.baud},
                                      {"mark_hz", b.markHz},
                                      {"space_hz", b.spaceHz},
                                      {"mark_level", b.markLevel},
                                      {"space_level", b.spaceLevel},
                                      {"twist_db", TwistDb(b)}};
        // Depends on the receiver, not on the outcome: a complete DTMF message has these two keys
        // as well, with an empty list if there are no notes.
        if (m.message.receiver == Receiver::Dtmf) {
            Json digitNotes = Json::array();
            for (const auto& n : m.message.notes) digitNotes.push_back(q(n));
            o["heard"] = latin1(m.message.heard);
            o["digit_notes"] = digitNotes;
        }
        if (!m.message.numberAbsent.empty()) o["number_absent"] = latin1(m.message.numberAbsent);
        if (!m.message.nameAbsent.empty()) o["name_absent"] = latin1(m.message.nameAbsent);
        messages.push_back(o);
    }
    root["messages"] = messages;

    Json events = Json::array();
    for (const auto& e : a.events) {
        Json o{{"kind", EventKindName(e.kind)},
               {"channel", e.channel},
               {"start_s", e.start},
               {"end_s", e.end}};
        // Fields that hold for one kind only are added by kind, which keeps a meaningless
        // frequency or level out of the other events.
        if (e.kind == EventKind::Ring) {
            o["frequency_hz"] = e.frequency;
            o["call"] = e.call;
            o["ring_of_call"] = e.ringOfCall;
        }
        // Tested by exclusion, so DtmfLike gets the two flags too, and so would a kind added
        // later.
        if (e.kind != EventKind::Alert && e.kind != EventKind::Step) {
            o["cut_start"] = e.cutStart;
            o["cut_end"] = e.cutEnd;
        }
        if (e.kind == EventKind::Step) {
            o["level_before"] = e.levelBefore;
            o["level_after"] = e.levelAfter;
            o["held_before_s"] = e.heldBefore;
            o["held_after_s"] = e.heldAfter;
        }
        events.push_back(o);
    }
    root["events"] = events;

    Json calls = Json::array();
    for (const auto& c : a.calls)
        calls.push_back(Json{{"call", c.number},
                             {"channel", c.channel},
                             {"start_s", c.start},
                             {"end_s", c.end},
                             {"rings", c.rings},
                             {"start_seen", c.startSeen},
                             {"end_seen", c.endSeen}});
    root["calls"] = calls;

    Json causes = Json::array();
    for (const auto& c : a.causes) causes.push_back(Json{{"kind", q(c.kind)}, {"text", q(c.text)}});
    root["causes"] = causes;

    Json channels = Json::array();
    for (int c = 0; c < kChannels; ++c) {
        const auto& st = a.channels[c].stats;
        Json bursts = Json::array();
        // burstKinds runs parallel to stats.bursts, and index k must be valid in both. Burst
        // limits are sample positions: 16000 at 8000 samples/s becomes 2.0 s. Event times, by
        // contrast, are already in seconds.
        for (std::size_t k = 0; k < st.bursts.size(); ++k) {
            const auto& b = st.bursts[k];
            bursts.push_back(Json{{"start_s", b.start / a.rate.hz},
                                  {"end_s", b.end / a.rate.hz},
                                  {"rms", b.rms},
                                  {"snr_db", b.snrDb},
                                  {"tones", StandardName(a.channels[c].burstKinds[k])}});
        }
        channels.push_back(Json{{"channel", c},
                                {"file", q(set.names[c])},
                                {"samples", static_cast<std::int64_t>(st.samples)},
                                {"min", st.min},
                                {"max", st.max},
                                {"mean", st.mean},
                                {"rms", st.rms},
                                {"quiet_rms", st.noiseRms},
                                {"samples_0_2", static_cast<std::int64_t>(st.low)},
                                {"samples_253_255", static_cast<std::int64_t>(st.high)},
                                {"bursts", bursts}});
    }
    root["channels"] = channels;

    // A list of one pair still makes an object, so the other keys can be added by name below.
    Json files{{"folder", q(out.folder)}};
    Json wav = Json::array(), pictures = Json::array();
    for (const auto& f : out.wav) wav.push_back(q(f));
    for (const auto& f : out.pictures) pictures.push_back(q(f));
    files["wav"] = wav;
    files["pictures"] = pictures;
    files["html"] = q(out.html);
    root["files"] = files;
    root["pulseview"] = q(out.pulseview);
    // Indents by four spaces and ends the text with a newline. This is the call that throws if a
    // string with invalid UTF-8 got in.
    return root.dump(4) + "\n";
}

}  // namespace inspect
