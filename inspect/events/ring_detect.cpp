#include "inspect/events/ring_detect.h"

#include <algorithm>
#include <cmath>

#include "capture/block_normalize.h"
#include "inspect/events/ring_pulses.h"
#include "inspect/reading/spectrum.h"

namespace inspect {
namespace {

constexpr std::size_t kBlock = capture::kNormalizeBlock;

// A block's straight line: how far it climbs across the block, and what it
// leaves (in sample steps RMS). Quiet line noise of 1.5 steps leaves a climb
// of about 0.6; a 25 Hz ring of 30 steps climbs up to 50 and leaves 4.
struct BlockLine {
    float climb = 0, rest = 0;
};

BlockLine fitLine(const std::uint8_t* x) {
    constexpr double centre = (kBlock - 1) / 2.0;
    constexpr double sumTT = kBlock * (double(kBlock) * kBlock - 1) / 12.0;
    double sum = 0, sumSq = 0, sumT = 0;
    for (std::size_t t = 0; t < kBlock; ++t) {
        const double v = x[t];
        sum += v;
        sumSq += v * v;
        sumT += (t - centre) * v;
    }
    const double mean = sum / kBlock;
    const double slope = sumT / sumTT;
    const double variance = sumSq / kBlock - mean * mean;
    const double along = slope * slope * sumTT / kBlock;
    return {static_cast<float>(std::abs(slope) * (kBlock - 1)),
            static_cast<float>(std::sqrt(std::max(0.0, variance - along)))};
}

// A ring climbs at least this much per block, RMS over a window: ten times
// what quiet line noise does.
constexpr double kMinClimb = 6;
// ... and its ramps explain most of each block: the climb at least twice
// what the line leaves (a tone's or noise's blocks leave far more).
constexpr double kClimbOverRest = 2;
constexpr double kWindowSeconds = 0.1;  // at least a period of the slowest ring
constexpr double kMinSeconds = 0.18;    // the ring-pulse alert lasts 0.2 to 0.3 s
constexpr double kMaxSeconds = 6;       // longer is mains hum, not a ring
// Only the ring-pulse alert is shorter than this, and it comes at the
// ringing frequency of the exchanges that send it, 25 Hz (28 with the
// generator's and the rate's error): a burst as short at a voice's pitch
// (30 or 60 Hz, say) is a voice, unless the file's edge cut it.
constexpr double kLongestAlert = 0.3, kHighestAlertHz = 28;
constexpr double kBridgeSeconds = 0.25;  // a double ring's pause stays inside one ring
constexpr double kLowestRing = 12, kHighestRing = 75;  // Hz, with room for the rate's error
constexpr double kHarmonicError = 0.03;  // a harmonic's frequency off a whole multiple
// How alike a ring is to itself a period later (repeats), at the least:
// a ring cut by the file's start, in noise, 0.17; speech below zero.
constexpr double kMinRepeats = 0.1;

// How alike x is to itself `lag` samples later (a fraction of one: the
// lag in between two samples is taken from both): 1 where it repeats.
double repeats(std::span<const float> x, double lag) {
    const auto whole = static_cast<std::size_t>(lag);
    const double part = lag - double(whole);
    if (whole + 2 >= x.size()) return 0;
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i + whole + 1 < x.size(); ++i) {
        const double y = (1 - part) * x[i + whole] + part * x[i + whole + 1];
        xy += x[i] * y;
        xx += double(x[i]) * x[i];
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// A ring's fundamental, in cycles per sample of x (`rate` samples a
// second). A high-pass in the line's coupling may weaken it below its third
// harmonic, which a ring generator's flattened wave and clipping make
// strong: the fundamental is the lowest line in the rings' range that is
// no weaker than a thirtieth of the strongest, of which the strongest is a
// harmonic, and at whose period the wave repeats (alike to within a fifth
// of itself: noise and the slow drift of the ring put back together take
// some of that). A line no weaker than that under a ring of the strongest's
// own frequency, a third of it, would be the line's noise, which does not
// repeat.
double fundamental(std::span<const float> x, double rate) {
    constexpr double kWeakest = 1.0 / 30, kRepeats = 0.8;
    constexpr int kHighestHarmonic = 5;
    const double top = std::min(0.45, kHighestHarmonic * kHighestRing / rate);
    const auto lines = StrongLines(x, kLowestRing / rate, top, 12, kWeakest);
    const auto strongest = std::find_if(lines.begin(), lines.end(), [&](const Line& l) {
        return l.frequency * rate <= kHighestRing;
    });
    if (lines.empty()) return 0;
    const Line loudest = lines.front();
    std::vector<Line> candidates(lines.begin(), lines.end());
    std::sort(candidates.begin(), candidates.end(),
              [](const Line& p, const Line& q) { return p.frequency < q.frequency; });
    for (const auto& c : candidates) {
        if (c.frequency * rate > kHighestRing) break;
        if (c.frequency == loudest.frequency) return c.frequency;
        const double k = std::round(loudest.frequency / c.frequency);
        if (k < 2 || k > kHighestHarmonic ||
            std::abs(loudest.frequency / (k * c.frequency) - 1) > kHarmonicError)
            continue;
        if (repeats(x, 1 / c.frequency) >= kRepeats) return c.frequency;
    }
    // The loudest above the rings' range and no fundamental found for it:
    // the strongest line within the range.
    return strongest != lines.end() ? strongest->frequency : 0;
}

// Whether the strongest line of a ring's wave (x, `rate` samples a second)
// is its fundamental f (cycles per sample of x) or one of its harmonics,
// as a ring's is: speech's is its voice's pitch, above the rings' range,
// of which a line found in the range is no fundamental.
bool ringsLoudest(std::span<const float> x, double rate, double f) {
    constexpr int kHighestHarmonic = 5;
    const double top = std::min(0.45, kHighestHarmonic * kHighestRing / rate);
    const auto lines = StrongLines(x, kLowestRing / rate, top, 1, 0);
    if (lines.empty() || f <= 0) return false;
    const double k = std::round(lines.front().frequency / f);
    return k >= 1 && k <= kHighestHarmonic &&
           std::abs(lines.front().frequency / (k * f) - 1) <= kHarmonicError;
}

// The ring put back together from its samples. Within a block the
// recorder only shifted the samples, so their differences are the line's
// own; at each block's first sample the shift changes, and the difference
// there is taken from its neighbours instead. Summed up, the differences
// give the ring back, give or take a slow drift below the rings' range;
// eight samples to one (about 900 a second, far above the rings' range:
// its spectrum costs an eighth).
constexpr std::size_t kDecimate = 8;
std::vector<float> ringWave(std::span<const std::uint8_t> samples, Span span) {
    const std::size_t n = span.end - span.start;
    const auto diff = [&](std::size_t i) { return double(samples[i]) - samples[i - 1]; };
    std::vector<float> ring(n);
    double level = 0;
    for (std::size_t k = 1; k < n; ++k) {
        const std::size_t i = span.start + k;
        double d = 0;
        if (i % kBlock != 0) {
            d = diff(i);
        } else {
            int count = 0;
            for (std::size_t j : {i - 1, i + 1})
                if (j >= 1 && j < samples.size() && j % kBlock != 0) d += diff(j), ++count;
            d = count ? d / count : 0;
        }
        level += d;
        ring[k] = static_cast<float>(level);
    }
    // The drift's straight line out, then the strongest line in the rings' range.
    double st = 0, sx = 0, stt = 0, stx = 0;
    for (std::size_t k = 0; k < n; ++k) {
        st += double(k);
        sx += ring[k];
        stt += double(k) * k;
        stx += double(k) * ring[k];
    }
    const double slope = (n * stx - st * sx) / (n * stt - st * st);
    const double offset = (sx - slope * st) / n;
    for (std::size_t k = 0; k < n; ++k) ring[k] -= static_cast<float>(offset + slope * k);
    std::vector<float> slow(n / kDecimate);
    for (std::size_t k = 0; k < slow.size(); ++k) {
        float sum = 0;
        for (std::size_t j = 0; j < kDecimate; ++j) sum += ring[k * kDecimate + j];
        slow[k] = sum / kDecimate;
    }
    return slow;
}

// The ring's frequency from its samples.
double ringFrequency(std::span<const std::uint8_t> samples, Span span, double rate) {
    return fundamental(ringWave(samples, span), rate / kDecimate) / kDecimate;
}

// How far a ring's edge, found block by block, may lie from the true one:
// the block the edge falls in, and the blocks about the wave's crests,
// whose straight line climbs little. Measured on 300 generated rings of 15
// to 70 Hz at 6950 to 7450 samples a second: within two blocks up to 50 Hz;
// above, where a block holds most of a period and climbs much or little by
// its phase, within five.
double edgeUncertainty(double frequency) {
    return (frequency * kBlock > 0.6 ? 5 : 2) * double(kBlock);
}

std::vector<RingSpan> findSineRings(std::span<const std::uint8_t> samples, double rate) {
    std::vector<RingSpan> rings;
    const std::size_t blocks = samples.size() / kBlock;
    if (blocks == 0) return rings;
    std::vector<BlockLine> line(blocks);
    for (std::size_t b = 0; b < blocks; ++b) line[b] = fitLine(samples.data() + b * kBlock);

    const auto blocksOf = [&](double seconds) {
        return std::max<std::size_t>(
            1, static_cast<std::size_t>(std::lround(seconds * rate / kBlock)));
    };
    // The median over a window of blocks: a ring climbs in most of them,
    // while one step or click climbs in a single block.
    const std::size_t half = std::min<std::size_t>(31, blocksOf(kWindowSeconds) / 2);
    const auto median = [&](std::size_t b, float BlockLine::*field) {
        const std::size_t from = b > half ? b - half : 0, to = std::min(blocks, b + half + 1);
        float values[64];
        const std::size_t n = std::min<std::size_t>(to - from, 64);
        for (std::size_t k = 0; k < n; ++k) values[k] = line[from + k].*field;
        std::nth_element(values, values + n / 2, values + n);
        return double(values[n / 2]);
    };
    std::vector<bool> ringing(blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
        const double climb = median(b, &BlockLine::climb);
        ringing[b] = climb >= kMinClimb && climb >= kClimbOverRest * median(b, &BlockLine::rest);
    }

    const std::size_t bridge = blocksOf(kBridgeSeconds);
    std::size_t b = 0;
    while (b < blocks) {
        if (!ringing[b]) {
            ++b;
            continue;
        }
        std::size_t first = b, last = b, gap = 0;
        for (++b; b < blocks; ++b) {
            if (ringing[b]) {
                last = b;
                gap = 0;
            } else if (++gap > bridge) {
                break;
            }
        }
        // The window may smear a ring's edges by up to half its width: the
        // ring runs from the first to the last block that climbs like it.
        double sumSq = 0;
        for (std::size_t k = first; k <= last; ++k) sumSq += double(line[k].climb) * line[k].climb;
        const double edge = std::max(kMinClimb / 2, 0.2 * std::sqrt(sumSq / (last + 1 - first)));
        while (first > 0 && line[first - 1].climb >= edge) --first;
        while (last + 1 < blocks && line[last + 1].climb >= edge) ++last;
        while (first < last && line[first].climb < edge) ++first;
        while (last > first && line[last].climb < edge) --last;
        const std::size_t length = last + 1 - first;
        if (length < blocksOf(kMinSeconds) || length > blocksOf(kMaxSeconds)) continue;
        RingSpan r;
        r.span = {first * kBlock, (last + 1) * kBlock};
        const auto wave = ringWave(samples, r.span);
        r.frequency = fundamental(wave, rate / kDecimate) / kDecimate;
        // Speech's low frequencies may ramp through the blocks for a fifth
        // of a second too, but do not repeat at the period found in them,
        // or are loudest at the voice's pitch, of which that is no harmonic.
        if (r.frequency <= 0 || repeats(wave, 1 / (r.frequency * kDecimate)) < kMinRepeats ||
            !ringsLoudest(wave, rate / kDecimate, r.frequency * kDecimate))
            continue;
        r.uncertainty = edgeUncertainty(r.frequency);
        rings.push_back(r);
    }
    return rings;
}

}  // namespace

std::vector<RingSpan> FindRings(std::span<const std::uint8_t> samples, double rate,
                                std::span<const LevelJump> jumps) {
    auto rings = FindRingPulses(jumps, samples.size(), rate);
    for (auto& r : rings) {
        r.span.end = std::min(r.span.end, samples.size());
        // A ring clipped at the rails jumps where the recorder left its
        // samples raw, as a ring indicator's pulses do, and may do so at a
        // harmonic's pace: where the wave itself repeats at a whole number
        // of the jumps' periods, that is the ring's frequency.
        const double f = ringFrequency(samples, r.span, rate);
        const double k = f > 0 ? std::round(r.frequency / f) : 0;
        if (k >= 2 && std::abs(r.frequency / (k * f) - 1) <= kHarmonicError) r.frequency = f;
    }
    // A ring indicator's pulses leave a ramp here and there in the blocks:
    // where they are, the pieces of ring those make are theirs.
    for (const auto& r : findSineRings(samples, rate)) {
        const bool pulses = std::any_of(rings.begin(), rings.end(), [&](const RingSpan& p) {
            return r.span.start < p.span.end && p.span.start < r.span.end;
        });
        if (!pulses) rings.push_back(r);
    }
    std::erase_if(rings, [&](const RingSpan& r) {
        const bool cut = r.span.start < kBlock || r.span.end + kBlock > samples.size();
        return !cut && double(r.span.end - r.span.start) < kLongestAlert * rate &&
               r.frequency * rate > kHighestAlertHz;
    });
    std::sort(rings.begin(), rings.end(),
              [](const RingSpan& a, const RingSpan& b) { return a.span.start < b.span.start; });
    return rings;
}

}  // namespace inspect
