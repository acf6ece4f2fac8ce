/*
 * Turns the measurements of a finished analysis into ranked sentences, each saying what may have
 * kept a box from showing the call. LikelyCauses stops early when no channel holds signal;
 * otherwise the helpers append to one shared vector, which is sorted by kRanking at the end. They
 * only read the analysis, so its rate, statistics, events and messages must be filled in first.
 * Decide words an undecoded burst from the sorted list, so the causes must be stored in the
 * analysis before it runs.
 */
#include "inspect/verdict/likely_causes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace inspect {
namespace {

// Of a burst's samples, this share at the rails is clipping, not chance.
constexpr double kClippedShare = 0.01;

// The index of a kind is its sort key. A new kind needs its place here, and also in isBurstCause
// in verdict.cpp if it may explain an undecoded burst.
const char* const kRanking[] = {"no-signal", "cut-start",  "cut-end", "rate",
                                "sender",    "incomplete", "weak",    "noisy",
                                "clipping",  "channel",    "timing",  "no-tones"};

// Lower is more likely: "cut-end" gives 2 and "weak" gives 6. A kind that is not listed gives 12,
// the list's length, and so sorts last.
std::size_t rank(const Cause& c) {
    return std::find(std::begin(kRanking), std::end(kRanking), c.kind) - std::begin(kRanking);
}

std::string format(const char* pattern, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, value);
    return buf;
}

std::string onChannel(int c) { return "(channel " + std::to_string(c) + ")"; }

// Whether a whole message was decoded from burst k of channel c (one with
// a digit missing still needs the causes of what was lost).
bool decoded(const Analysis& a, int c, const Burst& b) {
    // Message times are seconds and burst edges are samples, hence the factor hz. Overlap counts,
    // mere touching does not: at 8000 Hz a message from 1.0 to 1.5 s covers 8000 to 12000, which
    // meets a burst starting at 11000 but not one starting at 12000. A corrupt message counts as
    // decoded too, since only incomplete ones are passed over.
    return std::any_of(a.messages.begin(), a.messages.end(), [&](const FoundMessage& m) {
        return m.channel == c && !m.message.incomplete && m.time * a.rate.hz < b.end &&
               m.end * a.rate.hz > b.start;
    });
}

// What stopped the receivers on one caller-ID burst that gave no message.
void burstCauses(const Analysis& a, int c, std::size_t k, std::vector<Cause>& out) {
    // The tests below are independent of each other: a burst that is both cut off and weak adds
    // two causes.
    const auto& b = a.channels[c].stats.bursts[k];
    const double rate = a.rate.hz;
    // Within a 10 ms window of either edge is at the edge.
    const auto edge = static_cast<std::size_t>(0.01 * rate);
    if (b.start <= edge)
        out.push_back({"cut-start", "cut off at the file's start " + onChannel(c) +
                                        ": it began before the kept minute, so the call came "
                                        "more than a minute before the program was closed"});
    // Written as a sum because samples is unsigned: samples - edge would wrap around in a
    // recording shorter than 10 ms. With 480000 samples at 8000 Hz, a burst ending at 479920 or
    // later counts as cut off.
    if (b.end + edge >= a.samples)
        out.push_back({"cut-end", "cut off at the file's end " + onChannel(c) + ", from " +
                                      format("%.2f s", b.start / rate) +
                                      ": the program was closed while it was still arriving"});
    const double implied = a.channels[c].burstRates[k];
    // DTMF tones off the range are told once, for the whole recording.
    const bool toldAlready = a.channels[c].burstKinds[k] == BurstKind::Dtmf && a.rate.implied > 0;
    // A rate the user gave is not questioned, and an implied rate of 0 means the tones gave none.
    // A rate equal to either limit still passes.
    if (a.rate.method != "given" && implied > 0 && !toldAlready &&
        (implied < kDeviceMinRate || implied > kDeviceMaxRate))
        out.push_back({"rate", "its tones imply " + format("%.0f", implied) + " samples a second " +
                                   onChannel(c) + ", outside the device's " +
                                   format("%.0f", kDeviceMinRate) + " to " +
                                   format("%.0f", kDeviceMaxRate) + ", and it was read at " +
                                   format("%.0f", a.rate.hz) +
                                   ": the device streams at the wrong rate or loses reports"});
    if (b.rms < kWeakRms)
        out.push_back({"weak", "too weak " + onChannel(c) + ": " + format("%.1f", b.rms) +
                                   " steps RMS, where the receivers need at least " +
                                   format("%.0f", kWeakRms)});
    if (b.snrDb < kNoisyDb)
        out.push_back({"noisy", "too noisy " + onChannel(c) + ": " + format("%.1f", b.snrDb) +
                                    " dB signal to noise, where the receivers need at least " +
                                    format("%.0f dB", kNoisyDb)});
}

// A caller-ID burst clipped at the rails: a box's receiver may not cope
// even where ours did, so this is told whether or not a message came.
void clipping(const Analysis& a, const SignalSet& set, int c, const Burst& b,
              std::vector<Cause>& out) {
    const auto& s = set.channels[c];
    std::size_t rails = 0;
    for (std::size_t i = b.start; i < b.end && i < s.size(); ++i) rails += s[i] <= 2 || s[i] >= 253;
    // An empty burst gets 0 instead of a division by zero. With 60 samples at the rails out of
    // 4000 the share is 0.015, above kClippedShare, and the text reads 1.5 %.
    const double share = b.end > b.start ? double(rails) / (b.end - b.start) : 0;
    if (share >= kClippedShare)
        out.push_back({"clipping", "clipped " + onChannel(c) + ", at " +
                                       format("%.2f s", b.start / a.rate.hz) + ": " +
                                       format("%.1f", 100 * share) +
                                       " % of its samples sit at the rails (0-2, 253-255)"});
}

// "channel 0", "channels 0, 2".
std::string channelWords(const std::set<int>& channels) {
    // The set yields the channels in ascending order without repeats. Both callers make sure it is
    // not empty, which would leave the bare word "channels".
    std::string s;
    for (int c : channels) s += (s.empty() ? "" : ", ") + std::to_string(c);
    return (channels.size() == 1 ? "channel " : "channels ") + s;
}

// Caller-ID tones on a channel where the line neither rang nor stepped,
// while it did on another: a box listening where the line rings hears none.
void channelCauses(const Analysis& a, std::vector<Cause>& out) {
    std::set<int> toned, line;
    bool rings = false, steps = false;
    for (const auto& e : a.events) {
        if (e.kind == EventKind::Fsk || e.kind == EventKind::Dtmf) toned.insert(e.channel);
        if (e.kind == EventKind::Ring || e.kind == EventKind::Step) line.insert(e.channel);
        rings |= e.kind == EventKind::Ring;
        steps |= e.kind == EventKind::Step;
    }
    // The words are pooled over all channels: rings on channel 0 and steps on channel 2 read
    // "rings and steps on channels 0, 2". With neither, line is empty and the words go unused.
    const std::string what = rings && steps ? "rings and steps" : rings ? "rings" : "steps";
    for (int c : toned)
        if (!line.empty() && !line.contains(c))
            out.push_back({"channel", "caller-ID tones on channel " + std::to_string(c) +
                                          ", the line's " + what + " on " + channelWords(line) +
                                          ": a box that listens where the line rings hears no "
                                          "message"});
}

// An FSK burst whose sender's clock or tones lie outside its standard's
// tolerance: a box that keeps to the standard may not lock on. Judged only
// where the box's rate was measured from something (a rate left at the
// default is itself some per cent off).
void senderCauses(const Analysis& a, std::vector<Cause>& out) {
    if (a.rate.method == "default") return;
    // A rate found from the FSK tones is no independent measure of those same tones, so
    // OutOfTolerance is told of it and the text below says so.
    const bool tonesSetRate = a.rate.method == "fsk-tones";
    for (const auto& m : a.messages) {
        const auto faults = OutOfTolerance(m.message.anatomy, m.standard, tonesSetRate);
        if (faults.empty()) continue;
        std::string text = "the sender is off its standard " + onChannel(m.channel) + ", " +
                           StandardName(m.standard) + ": ";
        for (std::size_t k = 0; k < faults.size(); ++k) text += (k ? "; " : "") + faults[k];
        if (tonesSetRate)
            text +=
                " (measured against the burst's own tones, from which the box's rate was "
                "found: its clock or its tones are off)";
        out.push_back({"sender", text});
    }
}

Cause noTones(const Analysis& a) {
    std::set<int> ringing;
    // Each Ring event counts, whatever its channel: two on channel 0 and one on channel 2 read "3
    // rings on channels 0, 2".
    std::size_t rings = 0;
    for (const auto& e : a.events)
        if (e.kind == EventKind::Ring) ringing.insert(e.channel), ++rings;
    if (rings == 0)
        return {"no-tones",
                "no ring and no caller-ID tones on any channel: the call was not placed while the "
                "recorder ran, or came in on a line the device does not hear"};
    return {"no-tones", "the line rang (" + std::to_string(rings) +
                            (rings == 1 ? " ring" : " rings") + " on " + channelWords(ringing) +
                            ") but no caller-ID tones came: the exchange sent none for this call "
                            "(is the service on for the line?)"};
}

}  // namespace

// One channel passing either test is enough, so a burst counts even where the RMS stays below half
// a step. Decide uses the same test to tell NoBurst from NoSignal.
bool HasSignal(const Analysis& a) {
    return std::any_of(a.channels.begin(), a.channels.end(), [](const ChannelReport& ch) {
        return ch.stats.rms >= 0.5 || !ch.stats.bursts.empty();
    });
}

std::vector<Cause> LikelyCauses(const Analysis& a, const SignalSet& set) {
    std::vector<Cause> causes;
    if (!HasSignal(a)) {
        causes.push_back({"no-signal",
                          "no signal on any channel: every file is flat, so the device delivered "
                          "nothing (is it the caller-ID box, and is the line plugged into it?)"});
        // This cause stands alone: returning here also keeps the no-tones cause from being added.
        return causes;
    }
    if (a.rate.implied > 0) {
        // An exact comparison of doubles: it holds only if hz carries the very value of implied,
        // and a rounded copy would select the other wording.
        const bool there = a.rate.hz == a.rate.implied;
        causes.push_back(
            {"rate", "the DTMF tones imply " + format("%.0f", a.rate.implied) +
                         " samples a second, outside the device's " +
                         format("%.0f", kDeviceMinRate) + " to " + format("%.0f", kDeviceMaxRate) +
                         (there ? ": the file was read at " + format("%.0f", a.rate.hz) +
                                      " instead of the nominal " + format("%.0f", kDefaultRate) +
                                      ", and the message decoded there"
                                : ": nothing decoded at that rate, so the file was read at the "
                                  "device's nominal " +
                                      format("%.0f", a.rate.hz)) +
                         " (the device streams at the wrong rate, or the exchange's tones are "
                         "off their frequencies)"});
    }
    for (const auto& m : a.messages) {
        if (!m.message.incomplete) continue;
        std::string text = "the " + std::string(StandardName(m.standard)) + " message " +
                           onChannel(m.channel) + " came incomplete, heard " +
                           (m.message.heard.empty() ? "no digits" : m.message.heard) + ": ";
        for (std::size_t k = 0; k < m.message.notes.size(); ++k)
            text += (k ? "; " : "") + m.message.notes[k];
        causes.push_back({"incomplete", text});
    }
    bool anyTones = false;
    for (int c = 0; c < kChannels; ++c) {
        const auto& ch = a.channels[c];
        for (std::size_t k = 0; k < ch.stats.bursts.size(); ++k) {
            // Unknown bursts are not searched for causes. If the recording holds no other kind,
            // anyTones stays false and the no-tones cause is added below.
            if (ch.burstKinds[k] == BurstKind::Unknown) continue;
            anyTones = true;
            if (!decoded(a, c, ch.stats.bursts[k])) burstCauses(a, c, k, causes);
            clipping(a, set, c, ch.stats.bursts[k], causes);
        }
    }
    channelCauses(a, causes);
    senderCauses(a, causes);
    for (const auto& m : a.messages)
        if (!m.timing.ok)
            causes.push_back({"timing", "timing (channel " + std::to_string(m.channel) + ", " +
                                            StandardName(m.standard) + "): " + m.timing.fault});
    if (!anyTones) causes.push_back(noTones(a));
    // Stable, so causes of one kind keep the order they were found in: the recording-wide rate
    // before a single burst's, and burst causes by ascending channel. Decide quotes the first
    // burst cause, so this order picks its words.
    std::stable_sort(causes.begin(), causes.end(),
                     [](const Cause& x, const Cause& y) { return rank(x) < rank(y); });
    return causes;
}

}  // namespace inspect
