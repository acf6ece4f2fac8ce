#include "inspect/events/line_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "capture/block_normalize.h"

namespace inspect {
namespace {

constexpr std::size_t kBlock = capture::kNormalizeBlock;
constexpr int kMinJump = 12;           // sample steps: well above the 8-bit grain
constexpr double kOverNeighbours = 6;  // times the RMS of the changes around it
constexpr double kNeighbourSeconds = 0.005;
constexpr double kMergeSeconds = 0.02;  // one reversal, however it bounces
constexpr double kStays = 0.6;          // of the jump still there after it
// A slow edge (an opto-coupler's, through its load) moves the level over a
// few samples: changes of one sign that close are one jump.
constexpr std::size_t kEdgeSamples = 3;

int change(std::span<const std::uint8_t> x, std::size_t i) { return int(x[i]) - int(x[i - 1]); }

// Whether the level after i, up to the end of its block, stays moved by
// most of the jump against the level before it.
bool levelStays(std::span<const std::uint8_t> x, std::size_t i) {
    const std::size_t blockStart = i / kBlock * kBlock,
                      blockEnd = std::min(x.size(), blockStart + kBlock);
    const std::size_t before = std::min<std::size_t>(4, i - blockStart);
    const std::size_t after = std::min<std::size_t>(4, blockEnd - i);
    if (before == 0 || after == 0) return false;
    double a = 0, b = 0;
    for (std::size_t k = 0; k < before; ++k) a += x[i - 1 - k];
    for (std::size_t k = 0; k < after; ++k) b += x[i + k];
    const double moved = b / after - a / before;
    const int jump = change(x, i);
    return moved * jump > 0 && std::abs(moved) >= kStays * std::abs(jump);
}

// The RMS of the sample-to-sample changes within blocks around i, without
// the jump itself and the samples beside it; and without other jumps after
// which the level stays moved too (`others`): a ring indicator's next edge
// may lie 20 samples away, and is no noise.
struct Neighbours {
    double rms = 0, others = 0;
};

// Those sums over a window that only moves on, kept as it moves: in noise
// nearly every sample is a candidate, and summing its window anew (with
// levelStays for each change in it) cost some 70 times as much. Squared
// changes are integers, so the sums are exact whatever the order.
class NeighbourWindow {
  public:
    NeighbourWindow(std::span<const std::uint8_t> x, std::size_t reach) : m_x(x), m_reach(reach) {}

    // i only grows from one call to the next.
    Neighbours around(std::size_t i) {
        const std::size_t from = std::max<std::size_t>(1, i > m_reach ? i - m_reach : 1);
        const std::size_t to = std::min(m_x.size(), i + m_reach + 1);
        for (; m_to < to; ++m_to) add(m_to, +1);
        for (; m_from < from; ++m_from) add(m_from, -1);
        Sums s = m_sums;
        for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1; ++j)
            if (j >= from && j < to) take(s, j, -1);
        Neighbours r;
        if (s.n > 0) r.rms = std::sqrt(double(s.all) / double(s.n));
        if (s.n > s.nJumps) r.others = std::sqrt(double(s.all - s.jumps) / double(s.n - s.nJumps));
        return r;
    }

  private:
    struct Sums {
        std::int64_t all = 0, jumps = 0, n = 0, nJumps = 0;
    };

    void add(std::size_t j, int sign) { take(m_sums, j, sign); }

    void take(Sums& s, std::size_t j, int sign) const {
        if (j % kBlock == 0) return;
        const std::int64_t d = change(m_x, j);
        s.all += sign * d * d;
        s.n += sign;
        if (std::abs(d) >= kMinJump && levelStays(m_x, j)) {
            s.jumps += sign * d * d;
            s.nJumps += sign;
        }
    }

    std::span<const std::uint8_t> m_x;
    std::size_t m_reach;
    std::size_t m_from = 1, m_to = 1;
    Sums m_sums;
};

// The jumps of one step: from the first to the last, the biggest at `at`.
struct JumpGroup {
    std::size_t first = 0, last = 0, at = 0;
    int size = 0;
};

constexpr double kHeldBefore = 0.1, kHeldAfter = 0.05;  // seconds
constexpr double kHeldWithin = 0.25;                    // of the jump, every piece's mean
constexpr double kLeaves = 0.5;  // of the jump away from its level: the level no longer holds
constexpr std::size_t kPiece = kBlock / 2;
constexpr std::size_t kSide = kBlock / 2;  // samples each side of a block's edge
constexpr double kNoiseEdge = 3;           // an edge's estimate's noise, times
constexpr double kAgain = 0.5;             // of a step's jump: one as big beside it

// The line put back together around a step: each block's samples shifted
// so that the line goes on across every block's edge where it was (the
// means of kSide samples either side of the edge alike), the step's own
// block as the file holds it. The step's own samples [skipFrom, skipTo)
// are left out of those means.
class LevelTrack {
  public:
    // noise: the quiet line's, per sample (quietNoise).
    LevelTrack(std::span<const std::uint8_t> x, std::size_t anchor, std::size_t skipFrom,
               std::size_t skipTo, double noise)
        : m_x(x),
          m_anchor(anchor / kBlock),
          m_skipFrom(skipFrom),
          m_skipTo(skipTo),
          m_noise(noise) {}

    // The line's level over [from, to), clamped to the file.
    std::vector<double> over(std::size_t from, std::size_t to) const {
        to = std::min(to, m_x.size());
        std::vector<double> r;
        if (from >= to) return r;
        r.reserve(to - from);
        // Each block's shift, from the anchor's out to the range's blocks.
        const std::size_t first = from / kBlock, last = (to - 1) / kBlock;
        std::vector<double> shift(last - first + 1);
        double s = 0;
        for (std::size_t b = m_anchor; b < last; ++b) {
            s += edge(b + 1);
            if (b + 1 >= first) shift[b + 1 - first] = s;
        }
        s = 0;
        for (std::size_t b = m_anchor; b > first; --b) {
            s -= edge(b);
            if (b - 1 <= last) shift[b - 1 - first] = s;
        }
        for (std::size_t i = from; i < to; ++i) r.push_back(m_x[i] + shift[i / kBlock - first]);
        return r;
    }

  private:
    // How far block b's samples sit below block b-1's at their common edge.
    // An edge that moves the line no more than the quiet line's noise may
    // is taken not to move it: summed over the blocks, the noise of each
    // such estimate would wander off a level that held. (The noise is the
    // quiet line's, not the samples' own around the edge: speech's quick
    // swings there would hide its slow ones.)
    double edge(std::size_t b) const {
        const std::size_t at = b * kBlock;
        // Neither side reaches across the step: its block's samples before
        // the step meet the block before, those after it the block after.
        const std::size_t from = m_skipTo <= at && m_skipTo > at - kSide ? m_skipTo : at - kSide;
        const std::size_t to =
            m_skipFrom >= at && m_skipFrom < at + kSide ? m_skipFrom : at + kSide;
        const auto before = lineTo(from, at, at), after = lineTo(at, to, at);
        if (before.n == 0 || after.n == 0) return 0;
        // A straight line's end is known to twice its mean's noise. The
        // recorder's block means are whole numbers, rounded down: each
        // block's shift is off by up to one more, a variance of 1/12 a block.
        const double spread =
            std::sqrt(m_noise * m_noise * (before.variance + after.variance) + 2.0 / 12);
        const double moved = before.value - after.value;
        return std::abs(moved) <= kNoiseEdge * spread ? 0 : moved;
    }

    // A straight line through the samples [from, to) outside the step's,
    // at the edge between samples at-1 and at; its variance over a
    // sample's noise's (a slope for 3 samples or more, else their mean).
    struct AtEdge {
        double value = 0, variance = 0;
        std::size_t n = 0;
    };
    AtEdge lineTo(std::size_t from, std::size_t to, std::size_t at) const {
        AtEdge e;
        double st = 0, sx = 0, stt = 0, stx = 0;
        const double edge = double(at) - 0.5;
        for (std::size_t i = from; i < std::min(to, m_x.size()); ++i) {
            if (i >= m_skipFrom && i < m_skipTo) continue;
            const double t = double(i) - edge;
            st += t, sx += m_x[i], stt += t * t, stx += t * m_x[i];
            ++e.n;
        }
        if (e.n == 0) return e;
        const double n = double(e.n), mean = sx / n, meanT = st / n;
        const double spreadT = stt - n * meanT * meanT;
        if (e.n < 3 || spreadT <= 0) {
            e.value = mean;
            e.variance = 1 / n;
            return e;
        }
        const double slope = (stx - n * meanT * mean) / spreadT;
        e.value = mean - slope * meanT;
        e.variance = 1 / n + meanT * meanT / spreadT;
        return e;
    }

    std::span<const std::uint8_t> m_x;
    std::size_t m_anchor, m_skipFrom, m_skipTo;
    double m_noise;
};

double meanOf(std::span<const double> v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// Whether every piece of v keeps within `within` of `level`.
bool holds(std::span<const double> v, double level, double within) {
    for (std::size_t k = 0; k < v.size(); k += kPiece) {
        const auto piece = v.subspan(k, std::min(kPiece, v.size() - k));
        if (std::abs(meanOf(piece) - level) > within) return false;
    }
    return true;
}

// Samples from the start of v (or from its end, backwards) for which the
// level keeps within `within` of `level`, a piece at a time.
std::size_t heldFor(std::span<const double> v, double level, double within, bool backwards) {
    std::size_t held = 0;
    while (held < v.size()) {
        const std::size_t n = std::min(kPiece, v.size() - held);
        const auto piece = backwards ? v.subspan(v.size() - held - n, n) : v.subspan(held, n);
        if (std::abs(meanOf(piece) - level) > within) break;
        held += n;
    }
    return held;
}

// The quiet line's noise per sample: of every block's changes from sample
// to sample, the RMS in the quietest tenth of the blocks, over the square
// root of two (a change holds two samples' noise).
double quietNoise(std::span<const std::uint8_t> x) {
    std::vector<double> blocks;
    for (std::size_t b = 0; b + kBlock <= x.size(); b += kBlock) {
        double sum = 0;
        for (std::size_t i = b + 1; i < b + kBlock; ++i) {
            const double d = change(x, i);
            sum += d * d;
        }
        blocks.push_back(sum / double(kBlock - 1));
    }
    if (blocks.empty()) return 0;
    const auto tenth = blocks.begin() + static_cast<std::ptrdiff_t>(blocks.size() / 10);
    std::nth_element(blocks.begin(), tenth, blocks.end());
    return std::sqrt(*tenth / 2);
}

// The step a group of jumps makes, if the levels either side of it held.
std::optional<LineStep> heldStep(std::span<const std::uint8_t> x, const JumpGroup& g, double rate,
                                 double noise) {
    const auto after = static_cast<std::size_t>(kHeldAfter * rate);
    // The file must show both levels held: a jump near its start or end
    // (its first sample, say) is none. Near the start, the level before
    // may hold as briefly as the one after must.
    if (g.first < after + 1 || g.last + 2 + after > x.size()) return std::nullopt;
    const auto before = std::min(static_cast<std::size_t>(kHeldBefore * rate), g.first - 1);
    const std::size_t skipFrom = g.first - 1, skipTo = g.last + 2;
    const LevelTrack track(x, g.at, skipFrom, skipTo, noise);
    const auto pre = track.over(skipFrom - before, skipFrom);
    const auto post = track.over(skipTo, skipTo + after);
    const double a = meanOf(pre), b = meanOf(post);
    const double jump = std::abs(double(g.size));
    if ((b - a) * g.size <= 0 || std::abs(b - a) < kStays * jump) return std::nullopt;
    if (!holds(pre, a, kHeldWithin * jump) || !holds(post, b, kHeldWithin * jump))
        return std::nullopt;
    // How long each level held, as far as the file shows.
    const auto most = static_cast<std::size_t>(kStepHeldMost * rate);
    const auto longPre = track.over(skipFrom > most ? skipFrom - most : 0, skipFrom);
    const auto longPost = track.over(skipTo, skipTo + most);
    LineStep s;
    s.at = g.at;
    s.levelBefore = a;
    s.levelAfter = b;
    s.heldBefore = heldFor(longPre, a, kLeaves * std::abs(b - a), true);
    s.heldAfter = heldFor(longPost, b, kLeaves * std::abs(b - a), false);
    return s;
}

}  // namespace

std::vector<LevelJump> FindLevelJumps(std::span<const std::uint8_t> x, double rate) {
    std::vector<LevelJump> jumps;
    const auto reach = std::max<std::size_t>(8, static_cast<std::size_t>(kNeighbourSeconds * rate));
    NeighbourWindow window(x, reach);
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (i % kBlock == 0 || std::abs(change(x, i)) < kMinJump) continue;
        if (!levelStays(x, i)) continue;
        const int d = change(x, i);
        const auto around = window.around(i);
        if (std::abs(d) < kOverNeighbours * around.others) continue;
        const bool alone = std::abs(d) >= kOverNeighbours * around.rms;
        if (!jumps.empty() && i - jumps.back().at <= kEdgeSamples &&
            (jumps.back().size > 0) == (d > 0)) {
            auto& edge = jumps.back();
            if (std::abs(d) > std::abs(change(x, edge.at))) edge.at = i;
            edge.size += d;
            edge.alone = edge.alone || alone;
            continue;
        }
        jumps.push_back({i, d, alone});
    }
    return jumps;
}

std::vector<LineStep> FindSteps(std::span<const std::uint8_t> samples,
                                std::span<const LevelJump> jumps, double rate,
                                std::span<const Span> busy) {
    // The jumps of one bouncing reversal together, outside the busy spans.
    std::vector<JumpGroup> groups;
    const auto merge = static_cast<std::size_t>(kMergeSeconds * rate);
    for (const auto& j : jumps) {
        if (!j.alone) continue;
        const bool inBusy = std::any_of(busy.begin(), busy.end(), [&](const Span& s) {
            return j.at >= s.start && j.at < s.end;
        });
        if (inBusy) continue;
        if (!groups.empty() && j.at - groups.back().first <= merge) {
            auto& g = groups.back();
            g.last = j.at;
            // The same reversal: it is where the biggest jump was.
            if (std::abs(j.size) > std::abs(g.size)) g.at = j.at, g.size = j.size;
            continue;
        }
        groups.push_back({j.at, j.at, j.at, j.size});
    }
    std::vector<LineStep> steps;
    if (groups.empty()) return {};
    const double noise = quietNoise(samples);
    const auto before = static_cast<std::size_t>(kHeldBefore * rate),
               after = static_cast<std::size_t>(kHeldAfter * rate);
    for (const auto& g : groups) {
        // A jump that comes again, the same way and as big, while the
        // levels either side should hold, is no step however they hold: a
        // low voice's glottal pulses jump like that, period after period.
        const bool again = std::any_of(jumps.begin(), jumps.end(), [&](const LevelJump& j) {
            const bool near = j.at + before >= g.first && j.at <= g.last + after &&
                              (j.at < g.first || j.at > g.last);
            const bool inBusy = std::any_of(busy.begin(), busy.end(), [&](const Span& s) {
                return j.at >= s.start && j.at < s.end;
            });
            return near && !inBusy && (j.size > 0) == (g.size > 0) &&
                   std::abs(j.size) >= kAgain * std::abs(g.size);
        });
        if (again) continue;
        if (auto s = heldStep(samples, g, rate, noise)) steps.push_back(*s);
    }
    return steps;
}

}  // namespace inspect
