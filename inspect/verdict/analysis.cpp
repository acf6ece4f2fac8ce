#include "inspect/verdict/analysis.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "capture/block_normalize.h"
#include "inspect/events/alert_tones.h"
#include "inspect/events/calls.h"
#include "inspect/events/line_steps.h"
#include "inspect/events/ring_detect.h"
#include "inspect/reading/block_steps.h"
#include "inspect/reading/conditioning.h"
#include "inspect/reading/mains_hum.h"
#include "inspect/reading/tone_bursts.h"
#include "inspect/receivers/burst_anatomy.h"
#include "inspect/receivers/dtmf_message.h"
#include "inspect/receivers/dtmf_receiver.h"
#include "inspect/receivers/fsk_burst_decoder.h"
#include "inspect/verdict/likely_causes.h"

namespace inspect {
namespace {

BurstKind receiverKind(Receiver r) {
    switch (r) {
        case Receiver::Clip:
            return BurstKind::V23;
        case Receiver::Class:
            return BurstKind::Bell202;
        case Receiver::Dtmf:
            return BurstKind::Dtmf;
    }
    return BurstKind::Unknown;
}

bool sameMessage(const FoundMessage& a, const FoundMessage& b) {
    return a.channel == b.channel && a.message.bytes == b.message.bytes &&
           std::abs(a.time - b.time) < 1.0;
}

// What a channel's line did besides caller ID, in samples.
struct ChannelEvents {
    std::vector<RingSpan> rings;
    std::vector<Span> alerts;
    std::vector<LineStep> steps;
    std::vector<Span> dtmfLike;  // DTMF tones that formed no message
};

struct Classified {
    Burst burst;
    BurstTones tones;
};

// Each burst's tones; then caller-ID tones the level did not show, in a
// noisy channel, outside the rings and alerts (`apart`). Where the level
// caught only pieces of them, the tones' stretch replaces the pieces.
// Every classification goes to `tones` for the rate.
void classifyBursts(ChannelReport& report, std::span<const float> hp, double rate,
                    std::span<const Span> apart, std::vector<BurstTones>& tones) {
    std::vector<Classified> all;
    std::vector<Burst> toned;
    for (const auto& s : apart) toned.push_back({s.start, s.end});
    const auto edge = static_cast<std::size_t>(0.01 * rate);
    for (const auto& b : report.stats.bursts) {
        const auto samples = hp.subspan(b.start, b.end - b.start);
        const bool cut = b.start <= edge || b.end + edge >= hp.size();
        all.push_back({b, cut ? ClassifyCutBurst(samples) : ClassifyBurst(samples)});
        tones.push_back(all.back().tones);
        if (all.back().tones.kind != BurstKind::Unknown) toned.push_back(b);
    }
    for (const auto& b : FindToneBursts(hp, rate, toned, report.stats.noiseRms)) {
        // In noise this deep the lines that name the standard may drown
        // while the band's power still says FSK: the receivers tell which.
        const auto t = ClassifyCutBurst(hp.subspan(b.start, b.end - b.start));
        if (t.kind == BurstKind::Unknown) continue;
        std::erase_if(all, [&](const Classified& piece) {
            return piece.burst.start < b.end && b.start < piece.burst.end;
        });
        all.push_back({b, t});
        tones.push_back(t);
    }
    std::sort(all.begin(), all.end(), [](const Classified& x, const Classified& y) {
        return x.burst.start < y.burst.start;
    });
    report.stats.bursts.clear();
    for (const auto& c : all) {
        report.stats.bursts.push_back(c.burst);
        report.burstKinds.push_back(c.tones.kind);
        report.burstRates.push_back(c.tones.rate);
    }
}

std::size_t overlap(std::size_t s0, std::size_t e0, std::size_t s1, std::size_t e1) {
    return std::min(e0, e1) > std::max(s0, s1) ? std::min(e0, e1) - std::max(s0, s1) : 0;
}

Span widened(Span s, std::size_t by) { return {s.start > by ? s.start - by : 0, s.end + by}; }

// A burst without caller-ID tones that a ring, an alert or a step explains
// is no burst of its own: a ring's blocks leave steps that the high-pass
// turns into clicks, an alert is a burst of two tones, a step one click.
bool explained(const Burst& b, const ChannelEvents& ev, double rate) {
    const auto margin = static_cast<std::size_t>(0.1 * rate);
    for (const auto& r : ev.rings) {
        const Span s = widened(r.span, margin);
        if (2 * overlap(b.start, b.end, s.start, s.end) >= b.end - b.start) return true;
    }
    for (const auto& a : ev.alerts) {
        const Span s = widened(a, margin / 5);
        if (overlap(b.start, b.end, s.start, s.end) > 0) return true;
    }
    const bool short_ = b.end - b.start < static_cast<std::size_t>(0.15 * rate);
    for (const auto& s : ev.steps)
        if (short_ && s.at + margin / 5 >= b.start && s.at < b.end + margin / 5) return true;
    return false;
}

void dropExplained(ChannelReport& report, const ChannelEvents& ev, double rate) {
    for (std::size_t k = report.stats.bursts.size(); k-- > 0;) {
        if (report.burstKinds[k] != BurstKind::Unknown ||
            !explained(report.stats.bursts[k], ev, rate))
            continue;
        report.stats.bursts.erase(report.stats.bursts.begin() + k);
        report.burstKinds.erase(report.burstKinds.begin() + k);
        report.burstRates.erase(report.burstRates.begin() + k);
    }
}

// Where a step is no step: inside a ring or an alert, whose own swings
// jump as far.
// A ring's edges are only known to its uncertainty: a ring cut off at a
// crest jumps back there.
std::vector<Span> busySpans(const ChannelEvents& ev, double rate) {
    const auto margin = static_cast<std::size_t>(0.02 * rate);
    std::vector<Span> busy;
    for (const auto& r : ev.rings)
        busy.push_back(widened(r.span, margin + static_cast<std::size_t>(r.uncertainty)));
    for (const auto& a : ev.alerts) busy.push_back(widened(a, margin));
    return busy;
}

// Nor inside a caller-ID burst: what jumped there was its tones.
void dropStepsInBursts(ChannelEvents& ev, const ChannelReport& report) {
    std::erase_if(ev.steps, [&](const LineStep& s) {
        const std::size_t i = s.at;
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto& b = report.stats.bursts[k];
            if (report.burstKinds[k] != BurstKind::Unknown && i >= b.start && i < b.end)
                return true;
        }
        return false;
    });
}

// The burst a message at `position` (8000 Hz samples) belongs to: the last
// one that starts before the receiver had it whole.
std::optional<std::size_t> burstOf(const ChannelReport& report, std::size_t position,
                                   double scale) {
    std::optional<std::size_t> burst;
    for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
        if (report.stats.bursts[k].start > position / scale) break;
        burst = k;
    }
    return burst;
}

// The FSK messages of channel c: our receivers' first, burst by burst;
// spandsp's (and its framing of damaged messages, only where ours framed
// nothing) where ours found no valid message; DTMF from spandsp.
std::vector<Message> channelMessages(Analysis& a, const SignalSet& set, int c) {
    auto& report = a.channels[c];
    const double scale = 8000.0 / a.rate.hz;
    std::vector<Message> ours;
    std::vector<Stretch> fsk;
    for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
        const auto kind = report.burstKinds[k];
        if (kind != BurstKind::V23 && kind != BurstKind::Bell202 && kind != BurstKind::Fsk)
            continue;
        const auto& b = report.stats.bursts[k];
        if (auto m = DecodeFskBurst(set.channels[c], {b.start, b.end}, kind, a.rate.hz,
                                    report.burstRates[k])) {
            // A message decoded names the standard better than the lines.
            if (IsValid(*m)) report.burstKinds[k] = receiverKind(m->receiver);
            ours.push_back(std::move(*m));
            continue;
        }
        const auto start = static_cast<std::size_t>(b.start * scale);
        fsk.push_back(
            {start > 800 ? start - 800 : 0, static_cast<std::size_t>(b.end * scale) + 800});
    }
    auto theirs = DecodeChannel(a.at8k[c], fsk);
    const auto oursIn = [&](std::optional<std::size_t> burst, bool valid) {
        return burst && std::any_of(ours.begin(), ours.end(), [&](const Message& m) {
                   return burstOf(report, m.position, scale) == burst && (IsValid(m) || !valid);
               });
    };
    std::erase_if(theirs, [&](const Message& m) {
        if (m.receiver == Receiver::Dtmf) return false;
        const auto burst = burstOf(report, m.position, scale);
        return oursIn(burst, true) || (!IsValid(m) && oursIn(burst, false));
    });
    std::erase_if(ours, [&](const Message& m) {
        const auto burst = burstOf(report, m.position, scale);
        return !IsValid(m) && std::any_of(theirs.begin(), theirs.end(), [&](const Message& t) {
            return IsValid(t) && t.receiver != Receiver::Dtmf &&
                   burstOf(report, t.position, scale) == burst;
        });
    });
    ours.insert(ours.end(), std::make_move_iterator(theirs.begin()),
                std::make_move_iterator(theirs.end()));
    std::stable_sort(ours.begin(), ours.end(),
                     [](const Message& x, const Message& y) { return x.position < y.position; });
    return ours;
}

// Whether a message's burst could have carried it: ten bits
// a byte (its checksum too) at 1200 b/s, less what the edges
// of a burst in noise may lose. Speech framed into bytes gives a message
// longer than the sound it came from.
// A burst that ended before the message's bits began is not its burst (a
// ring may hide that one) and is not judged.
bool lastsForItsBytes(const FoundMessage& f, const Message& m) {
    constexpr double kEdgesLost = 0.7;
    const double needs = 10.0 * double(m.bytes.size() + 1) / 1200;
    const double messageEnd = m.position / 8000.0;
    if (f.end < messageEnd - needs) return true;
    return f.end - f.time >= kEdgesLost * needs;
}

// Channel c's messages, each with its burst. A burst whose tones were not
// recognised (cut short, say) but that carried a message takes its kind.
void decodeChannel(Analysis& a, const SignalSet& set, int c, std::span<const RingSpan> rings) {
    a.at8k[c] = To8k(a.highPassed[c], a.rate.hz);
    auto& report = a.channels[c];
    const double scale = 8000.0 / a.rate.hz;
    for (auto& m : channelMessages(a, set, c)) {
        FoundMessage f;
        f.channel = c;
        f.standard = receiverKind(m.receiver);
        const double end = m.position / scale;  // in the file's samples
        f.time = m.position / 8000.0;
        f.end = f.time;
        // Its burst: the last one that starts before the receiver had it.
        std::optional<std::size_t> burst;
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto& b = report.stats.bursts[k];
            if (b.start > end) break;
            burst = k;
            f.time = b.start / a.rate.hz;
            f.end = b.end / a.rate.hz;
            f.level = b.rms;
            f.snrDb = b.snrDb;
            // The tones name the standard: the V.23 and Bell 202
            // receivers each decode the other's bursts.
            if (m.receiver != Receiver::Dtmf && (report.burstKinds[k] == BurstKind::V23 ||
                                                 report.burstKinds[k] == BurstKind::Bell202))
                f.standard = report.burstKinds[k];
        }
        // spandsp's receivers listen to the whole channel, and over minutes
        // of noise a run of bits now and then passes for a short message
        // with a good checksum: a message where no burst was heard is none,
        // unless a ring hid its burst (hum as strong as the burst reads as
        // a ring over a short file).
        const bool inRing = std::any_of(rings.begin(), rings.end(), [&](const RingSpan& r) {
            return end >= double(r.span.start) && end <= double(r.span.end);
        });
        if (!burst && !inRing) continue;
        // A burst that begins where a ring ends may have begun under it.
        const bool afterRing =
            burst && std::any_of(rings.begin(), rings.end(), [&](const RingSpan& r) {
                const auto start = report.stats.bursts[*burst].start;
                return r.span.start < start && r.span.end + std::size_t(0.1 * a.rate.hz) >= start;
            });
        // Our receivers frame a message from bits they found, at a clock
        // they measured (FskAnatomy::baud): only spandsp's are judged so.
        const bool spandsp = m.receiver != Receiver::Dtmf && !(m.anatomy.baud > 0);
        if (burst && !afterRing && spandsp && !lastsForItsBytes(f, m)) continue;
        // Nor is a frame of spandsp's with no body: speech and noise give
        // its receivers a type and a zero length now and then, and such a
        // frame carries no caller ID. Ours frames one only after a seizure
        // or a mark, and a box that sent one is then shown it.
        if (spandsp && m.bytes.size() <= 2) continue;
        if (burst && (report.burstKinds[*burst] == BurstKind::Unknown ||
                      report.burstKinds[*burst] == BurstKind::Fsk))
            report.burstKinds[*burst] = f.standard;
        f.message = std::move(m);
        const bool seen = std::any_of(a.messages.begin(), a.messages.end(),
                                      [&](const FoundMessage& o) { return sameMessage(o, f); });
        if (!seen) a.messages.push_back(std::move(f));
    }
}

// Channel c's DTMF messages, each placed on the caller-ID bursts its digits
// overlap. In strong noise the level shows no burst; the digits' own span
// and level stand for it then.
void addDtmf(Analysis& a, int c, std::vector<DtmfMessage>& found) {
    auto& report = a.channels[c];
    const auto& hp = a.highPassed[c];
    for (auto& d : found) {
        FoundMessage f;
        f.channel = c;
        f.standard = BurstKind::Dtmf;
        f.time = d.start / a.rate.hz;
        f.end = d.end / a.rate.hz;
        bool placed = false;
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto& b = report.stats.bursts[k];
            if (b.end <= d.start || b.start >= d.end) continue;
            if (!placed) f.time = b.start / a.rate.hz;
            f.end = std::max(f.end, b.end / a.rate.hz);
            if (!placed || b.rms > f.level) f.level = b.rms, f.snrDb = b.snrDb;
            if (report.burstKinds[k] == BurstKind::Unknown) report.burstKinds[k] = BurstKind::Dtmf;
            placed = true;
        }
        if (!placed) {
            double energy = 0;
            const std::size_t end = std::min(d.end, hp.size());
            for (std::size_t i = d.start; i < end; ++i) energy += double(hp[i]) * hp[i];
            f.level = end > d.start ? std::sqrt(energy / double(end - d.start)) : 0;
            const double noise = std::max(report.stats.noiseRms, 1e-3);
            f.snrDb = 20 * std::log10(std::max(f.level, 1e-6) / noise);
        }
        f.message = std::move(d.message);
        a.messages.push_back(std::move(f));
    }
}

// In strong noise a DTMF burst's stretch can pass for FSK tones, and the
// bits framed there give a long message whose checksum fails. Where DTMF
// digits were heard, such a message is the digits misread, not a message.
void dropFskFramedInDtmf(Analysis& a) {
    const auto inDtmf = [&](const FoundMessage& f) {
        return std::any_of(a.messages.begin(), a.messages.end(), [&](const FoundMessage& d) {
            return d.standard == BurstKind::Dtmf && d.channel == f.channel && f.time < d.end &&
                   d.time < f.end;
        });
    };
    std::erase_if(a.messages, [&](const FoundMessage& f) {
        return f.standard != BurstKind::Dtmf && !IsValid(f.message) && inDtmf(f);
    });
}

bool pinned(const RateEstimate& r) { return r.method != "default"; }

// The DTMF receiver over every channel at `hz`, and its digits framed;
// true when any channel's digits formed a message.
bool hearAt(Analysis& a, double hz, double uncertainty,
            std::array<std::vector<DtmfDigit>, kChannels>& digits,
            std::array<std::vector<DtmfMessage>, kChannels>& dtmf) {
    bool any = false;
    for (int c = 0; c < kChannels; ++c) {
        DtmfReceiver receiver(DtmfReceiverParams{.rate = hz, .rateUncertainty = uncertainty});
        receiver.feed(a.highPassed[c]);
        digits[c] = receiver.digits();
        dtmf[c] = FrameDtmfMessages(digits[c], hz);
        any |= !dtmf[c].empty();
    }
    return any;
}

bool inside(const DtmfDigit& d, std::span<const DtmfMessage> messages) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const DtmfMessage& m) { return d.start >= m.start && d.end <= m.end; });
}

// The DTMF messages of every channel, at the rate that best fits them; the
// rate the analysis settles on with them. DTMF tones that imply a rate
// outside the device's range are tried at that rate first: a device off its
// rate is likelier than tones off their grid. Nothing decoded there, the
// estimate is tried. Bursts whose tones fit the grid but that formed no
// message (speech) neither keep the rate they implied nor stay DTMF bursts;
// their digits, if any passed, are one event per channel.
void hearDtmf(Analysis& a, std::array<std::vector<DtmfMessage>, kChannels>& dtmf,
              std::array<ChannelEvents, kChannels>& events) {
    // The rate's own error where it was measured: the tones then keep
    // their own tolerance only.
    constexpr double kMeasured = 0.005, kUnknown = kDeviceMaxRate / kDefaultRate - 1 + 0.005;
    std::array<std::vector<DtmfDigit>, kChannels> digits;
    double outside = a.rate.implied;
    if (outside <= 0) {
        bool any = hearAt(a, a.rate.hz, pinned(a.rate) ? kMeasured : kUnknown, digits, dtmf);
        // Where the measured rate heard no message, the tones are given the
        // rate's whole uncertainty: a burst in deep noise can name a wrong
        // rate. A message heard only then names the rate itself.
        // The hum's clock stands: the tones are off it, and are given room.
        if (!any && a.rate.method == "mains-hum")
            any = hearAt(a, a.rate.hz, kUnknown, digits, dtmf);
        if (!any && pinned(a.rate) && a.rate.method != "given" && a.rate.method != "mains-hum") {
            auto pinnedDigits = digits;
            any = hearAt(a, kDefaultRate, kUnknown, digits, dtmf);
            if (any)
                a.rate = {kDefaultRate, "default"};
            else
                digits = std::move(pinnedDigits);
        }
        // Tones on the grid that formed no message name no rate.
        if (!any && a.rate.method == "dtmf-grid") a.rate = {kDefaultRate, "default"};
        // In noise too strong for a burst's tones to be measured whole, the
        // digits heard, even at a rate a few per cent off (where the blocks
        // lose some of a message's digits), still name the rate; the rate
        // stands where a message was heard at it.
        if (a.rate.method == "default") {
            int c = 0;
            for (int k = 1; k < kChannels; ++k)
                if (std::make_pair(dtmf[k].size(), digits[k].size()) >
                    std::make_pair(dtmf[c].size(), digits[c].size()))
                    c = k;
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const auto& d : digits[c])
                if (!any || inside(d, dtmf[c])) spans.emplace_back(d.start, d.end);
            const double r = DtmfDigitsRate(a.highPassed[c], spans);
            if (r >= kDeviceMinRate && r <= kDeviceMaxRate) {
                if (std::abs(r / a.rate.hz - 1) > 0.002) {
                    auto before = std::pair{digits, dtmf};
                    if (hearAt(a, r, kMeasured, digits, dtmf) || any)
                        a.rate = {r, "dtmf-grid"};
                    else
                        std::tie(digits, dtmf) = std::move(before);
                } else if (any) {
                    a.rate = {r, "dtmf-grid"};
                }
            } else if (r > 0) {
                a.rate.implied = outside = r;
            }
        }
    }
    if (outside > 0) {
        if (hearAt(a, outside, kMeasured, digits, dtmf)) {
            a.rate.hz = outside;
            a.rate.method = "dtmf-grid";
        } else {
            hearAt(a, a.rate.hz, kUnknown, digits, dtmf);
        }
    }
    for (int c = 0; c < kChannels; ++c) {
        a.dtmfDigits[c] = digits[c].size();
        auto& report = a.channels[c];
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto& b = report.stats.bursts[k];
            const bool held = std::any_of(
                dtmf[c].begin(), dtmf[c].end(),
                [&](const DtmfMessage& m) { return b.start < m.end && m.start < b.end; });
            if (report.burstKinds[k] == BurstKind::Dtmf && !held)
                report.burstKinds[k] = BurstKind::Unknown;
        }
        std::vector<DtmfDigit> stray;
        for (const auto& d : digits[c])
            if (!inside(d, dtmf[c])) stray.push_back(d);
        if (!stray.empty()) events[c].dtmfLike.push_back({stray.front().start, stray.back().end});
    }
}

void collectEvents(Analysis& a, const std::array<ChannelEvents, kChannels>& events) {
    const double rate = a.rate.hz;
    for (int c = 0; c < kChannels; ++c) {
        for (const auto& r : events[c].rings) {
            LineEvent e{EventKind::Ring,     c,
                        r.span.start / rate, r.span.end / rate,
                        r.frequency * rate,  r.uncertainty / rate};
            // Within its edges' uncertainty (or a block) of the file's edge:
            // it may have begun before, or gone on after.
            const auto edge = std::max<std::size_t>(capture::kNormalizeBlock,
                                                    static_cast<std::size_t>(r.uncertainty));
            e.cutStart = r.span.start <= edge;
            e.cutEnd = r.span.end + edge >= a.samples;
            a.events.push_back(e);
        }
        for (const auto& s : events[c].alerts)
            a.events.push_back(
                {EventKind::Alert, c, s.start / rate, s.end / rate, 0, kAlertEdgeSeconds});
        for (const auto& s : events[c].dtmfLike)
            a.events.push_back({EventKind::DtmfLike, c, s.start / rate, s.end / rate, 0,
                                0.0064});  // a receiver's block hop
        // A step is where its biggest jump was: the sample either side.
        for (const auto& s : events[c].steps) {
            LineEvent e{EventKind::Step, c, s.at / rate, s.at / rate, 0, 1 / rate};
            e.levelBefore = s.levelBefore;
            e.levelAfter = s.levelAfter;
            e.heldBefore = s.heldBefore / rate;
            e.heldAfter = s.heldAfter / rate;
            a.events.push_back(e);
        }
        const auto& report = a.channels[c];
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k) {
            const auto kind = report.burstKinds[k];
            if (kind == BurstKind::Unknown) continue;
            const auto& b = report.stats.bursts[k];
            LineEvent e{kind == BurstKind::Dtmf ? EventKind::Dtmf : EventKind::Fsk,
                        c,
                        b.start / rate,
                        b.end / rate,
                        0,
                        b.uncertainty / rate};
            // Within a 10 ms window of either edge, as the burst's causes tell it.
            const auto edge = static_cast<std::size_t>(0.01 * rate);
            e.cutStart = b.start <= edge;
            e.cutEnd = b.end + edge >= a.samples;
            a.events.push_back(e);
        }
    }
    std::stable_sort(a.events.begin(), a.events.end(),
                     [](const LineEvent& x, const LineEvent& y) { return x.start < y.start; });
    a.calls = GroupCalls(a.events, a.samples / rate);
}

// Each channel's mains hum, measured where the channel is quiet: its
// rings, alerts and bursts left out.
std::array<std::optional<MainsHum>, kChannels> findHum(
    const Analysis& a, const SignalSet& set, const std::array<ChannelEvents, kChannels>& events) {
    std::array<std::optional<MainsHum>, kChannels> hum;
    const auto margin = static_cast<std::size_t>(0.2 * kDefaultRate);
    for (int c = 0; c < kChannels; ++c) {
        auto busy = busySpans(events[c], kDefaultRate);
        for (auto& s : busy) s = widened(s, margin);
        for (const auto& b : a.channels[c].stats.bursts)
            busy.push_back(widened({b.start, b.end}, margin));
        hum[c] = FindMainsHum(set.channels[c], busy);
    }
    return hum;
}

// The channel's RMS over a span, the span's mean taken out, as the hum's
// quiet windows take out theirs: the two levels compare.
double spanRms(std::span<const std::uint8_t> samples, Span s) {
    const std::size_t end = std::min(s.end, samples.size());
    if (end <= s.start) return 0;
    double sum = 0, squares = 0;
    for (std::size_t i = s.start; i < end; ++i)
        sum += samples[i], squares += double(samples[i]) * samples[i];
    const double n = double(end - s.start), mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// Hum the ring detector took for a ring is no ring.
void dropHumRings(const SignalSet& set, const std::array<std::optional<MainsHum>, kChannels>& hum,
                  std::array<ChannelEvents, kChannels>& events) {
    for (int c = 0; c < kChannels; ++c)
        if (hum[c])
            std::erase_if(events[c].rings, [&](const RingSpan& r) {
                return IsHum(*hum[c], r.frequency, spanRms(set.channels[c], r.span));
            });
}

// The analysis at a rate pinned beforehand (given, or found by an earlier
// pass), else at the rate it measures.
Analysis analyse(const SignalSet& set, std::optional<RateEstimate> pinnedRate) {
    Analysis a;
    a.samples = set.samples();
    // Filters and windows move with the rate, which is not known yet; a few
    // per cent either way make no difference to them.
    const double rate = pinnedRate ? pinnedRate->hz : kDefaultRate;
    std::vector<BurstTones> tones;
    std::array<ChannelEvents, kChannels> events;
    for (int c = 0; c < kChannels; ++c) {
        // The block normalization's steps and the hum under them out
        // first: high-passed, they are clicks that hide a weak burst.
        a.highPassed[c] =
            HighPass(WithoutBlockSteps(set.channels[c], 0, set.channels[c].size()), rate);
        auto& ev = events[c];
        ev.alerts = FindAlertTones(a.highPassed[c], rate);
        const auto jumps = FindLevelJumps(set.channels[c], rate);
        ev.rings = FindRings(set.channels[c], rate, jumps);
        ev.steps = FindSteps(set.channels[c], jumps, rate, busySpans(ev, rate));
        // Neither a ring's clicks, nor an alert, nor a step's click join the
        // burst beside them, however short the pause between.
        auto apart = ev.alerts;
        for (const auto& r : ev.rings) apart.push_back(widened(r.span, std::size_t(0.03 * rate)));
        for (const auto& s : ev.steps)
            apart.push_back(widened({s.at, s.at + 1}, std::size_t(0.01 * rate)));
        auto& report = a.channels[c];
        report.stats = MeasureChannel(set.channels[c], a.highPassed[c], rate, apart);
        classifyBursts(report, a.highPassed[c], rate, apart, tones);
        dropStepsInBursts(ev, report);
        dropExplained(report, ev, rate);
    }
    a.rate = pinnedRate ? *pinnedRate : CombineRates(tones);
    // Mains hum is a clock of its own where the tones are the sender's: it
    // comes first. DTMF tones off the device's range keep their own course.
    const auto hum = findHum(a, set, events);
    dropHumRings(set, hum, events);
    const auto clock = std::max_element(hum.begin(), hum.end(), [](const auto& x, const auto& y) {
        return (x ? x->overDb : -1e9) < (y ? y->overDb : -1e9);
    });
    if (!pinnedRate && a.rate.implied <= 0 && *clock)
        a.rate = {(*clock)->rate, "mains-hum", 0, (*clock)->mainsHz};
    std::array<std::vector<DtmfMessage>, kChannels> dtmf;
    hearDtmf(a, dtmf, events);
    for (int c = 0; c < kChannels; ++c) {
        decodeChannel(a, set, c, events[c].rings);
        addDtmf(a, c, dtmf[c]);
    }
    dropFskFramedInDtmf(a);
    std::stable_sort(a.messages.begin(), a.messages.end(),
                     [](const FoundMessage& x, const FoundMessage& y) {
                         return x.channel != y.channel ? x.channel < y.channel : x.time < y.time;
                     });
    collectEvents(a, events);
    for (auto& m : a.messages)
        m.timing =
            CheckTiming(m.standard, m.channel, m.time, m.end, a.events, a.samples / a.rate.hz);
    a.causes = LikelyCauses(a, set);
    Decide(a);
    return a;
}

// The rate a valid FSK message's own tones imply, each measured over the
// whole message at the rate it was read at, where both tones agree on it
// and it lies in the device's range. The channel seizure's lines, from
// which the rate is first found, move with the sender's bit rate: a burst
// whose bit rate is a few per cent off can put them outside the range
// while its tones are where they belong.
std::optional<double> rateFromMessageTones(const Analysis& a) {
    for (const auto& m : a.messages) {
        const auto* t = TolerancesOf(m.standard);
        const auto& b = m.message.anatomy;
        if (!t || !IsValid(m.message) || !(b.markHz > 0) || !(b.spaceHz > 0)) continue;
        const double byMark = a.rate.hz * t->mark.nominal / b.markHz;
        const double bySpace = a.rate.hz * t->space.nominal / b.spaceHz;
        const double r = (byMark + bySpace) / 2;
        if (std::abs(byMark / bySpace - 1) <= 0.005 && r >= kDeviceMinRate && r <= kDeviceMaxRate)
            return r;
    }
    return std::nullopt;
}

}  // namespace

Analysis Analyse(const SignalSet& set, std::optional<double> givenRate) {
    if (givenRate) return analyse(set, RateEstimate{*givenRate, "given"});
    auto a = analyse(set, std::nullopt);
    // Nothing measured the rate, yet a message decoded: its tones measure
    // it, and the sender's bit rate is then judged against them.
    if (a.rate.method == "default")
        if (const auto r = rateFromMessageTones(a); r && std::abs(*r / a.rate.hz - 1) > 0.002) {
            auto again = analyse(set, RateEstimate{*r, "fsk-tones"});
            const auto valid = [](const Analysis& x) {
                return std::count_if(x.messages.begin(), x.messages.end(),
                                     [](const FoundMessage& m) { return IsValid(m.message); });
            };
            if (valid(again) >= valid(a)) return again;
        }
    return a;
}

}  // namespace inspect
