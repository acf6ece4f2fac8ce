#include "inspect/events/ring_pulses.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "capture/block_normalize.h"

namespace inspect {
namespace {

constexpr double kLowestRing = 12, kHighestRing = 75;  // Hz, with room for the rate's error
constexpr double kMinSeconds = 0.18;                   // as a ring of the voltage itself
constexpr double kBridgeSeconds = 0.25;  // a double ring's pause stays inside one ring
// Jumps further apart than two periods of the slowest ring belong to
// different trains: within one, only an edge lost between two blocks (one
// in 80) leaves a longer gap.
constexpr double kChainSeconds = 2 / kLowestRing;
// An edge lies within this share of a period of its place in the train; a
// ring generator's frequency holds far better, the threshold's noise less.
constexpr double kJitter = 0.12;
// Of a train's jumps, at least this share lie on its two grids: a tone or a
// burst of clicks leaves jumps anywhere.
constexpr double kMinOnGrid = 0.8;
constexpr std::size_t kMinEdges = 5;
// Of a train's cycles from its first edge to its last, at least this share
// show their edge, of each sign seen at all (a weak ring in noise loses a
// fifth of them).
constexpr double kMinFilled = 0.6;

int signOf(int v) { return v > 0 ? 1 : -1; }

// Samples from i to the nearest boundary between two normalization blocks,
// where an edge is lost.
double fromBlockEdge(double i) {
    const double r = std::fmod(i, double(capture::kNormalizeBlock));
    return std::min(r, capture::kNormalizeBlock - r);
}

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

struct OnGrid {
    double cycle;    // which period of the train, counted from the sign's first edge
    std::size_t at;  // samples
};

// The edges of one sign that keep to a period of about p, each with its
// cycle: a step of the level before the train, or a click inside it, is
// left out without moving the count.
std::vector<OnGrid> gridOf(std::span<const LevelJump> chain, int sign, double p) {
    std::vector<OnGrid> grid;
    for (const auto& j : chain) {
        if (signOf(j.size) != sign) continue;
        if (grid.empty()) {
            grid.push_back({0, j.at});
            continue;
        }
        const double d = double(j.at - grid.back().at);
        const double cycles = std::round(d / p);
        if (cycles >= 1 && std::abs(d - cycles * p) <= kJitter * p) {
            grid.push_back({grid.back().cycle + cycles, j.at});
        } else if (grid.size() == 1) {
            grid.front().at = j.at;  // the first one was no edge of the train
        }
    }
    return grid;
}

// The ring a train of jumps makes, if it is one. A train that the file's
// start or end cut off (within a period of it) is one however short: its
// edges are no steps either.
std::optional<RingSpan> trainRing(std::span<const LevelJump> chain, std::size_t samples,
                                  double rate) {
    if (chain.size() < kMinEdges) return std::nullopt;
    // The period: the median spacing of edges of the same sign.
    std::vector<double> spacing;
    for (int sign : {1, -1}) {
        std::optional<std::size_t> last;
        for (const auto& j : chain) {
            if (signOf(j.size) != sign) continue;
            if (last) spacing.push_back(double(j.at - *last));
            last = j.at;
        }
    }
    if (spacing.size() < 2) return std::nullopt;
    const double rough = median(spacing);
    if (rough < rate / kHighestRing || rough > rate / kLowestRing) return std::nullopt;

    // The grid of the sign seen more often first: the other's edges may all
    // be lost, where the period is a whole number of blocks and they fall
    // on the blocks' boundaries.
    const auto ups =
        std::count_if(chain.begin(), chain.end(), [](const LevelJump& j) { return j.size > 0; });
    const int mainSign = 2 * ups >= std::ssize(chain) ? 1 : -1;
    const auto grid = gridOf(chain, mainSign, rough);
    auto other = gridOf(chain, -mainSign, rough);
    if (other.size() < 2) other.clear();
    if (grid.size() < 2 || (other.empty() && grid.size() < kMinEdges) ||
        double(grid.size() + other.size()) < kMinOnGrid * double(chain.size()))
        return std::nullopt;

    // One period for both grids, each with its own offset: least squares.
    double p = 0, offset[2] = {0, 0};
    {
        double sxy = 0, sxx = 0;
        double meanCycle[2] = {0, 0}, meanAt[2] = {0, 0};
        const std::vector<OnGrid>* g[2] = {&grid, &other};
        for (int k = 0; k < 2; ++k) {
            if (g[k]->empty()) continue;
            for (const auto& e : *g[k]) meanCycle[k] += e.cycle, meanAt[k] += double(e.at);
            meanCycle[k] /= double(g[k]->size());
            meanAt[k] /= double(g[k]->size());
            for (const auto& e : *g[k]) {
                sxy += (e.cycle - meanCycle[k]) * (double(e.at) - meanAt[k]);
                sxx += (e.cycle - meanCycle[k]) * (e.cycle - meanCycle[k]);
            }
        }
        if (sxx <= 0) return std::nullopt;
        p = sxy / sxx;
        for (int k = 0; k < 2; ++k) offset[k] = meanAt[k] - p * meanCycle[k];
    }
    if (p < rate / kHighestRing || p > rate / kLowestRing) return std::nullopt;
    // A ring's edges come every period, of both signs, but for the few
    // lost between two blocks: speech's jumps may keep to a period for a
    // while (a low voice's glottal pulses), but leave many of its cycles
    // empty, or one sign's edges on a few of them only.
    const auto cycles = [](const std::vector<OnGrid>& g) {
        return g.empty() ? 0.0 : g.back().cycle - g.front().cycle + 1;
    };
    const double span = std::max(cycles(grid), cycles(other));
    if (double(grid.size()) < kMinFilled * span ||
        (!other.empty() && double(other.size()) < kMinFilled * span))
        return std::nullopt;
    double start = 0, end = 0, uncertainty = 0;
    if (other.empty()) {
        // Only one edge of each pulse: where in its period the other lay,
        // and so where the first pulse began and the last one ended, cannot
        // be told. Half a period either way.
        start = double(grid.front().at) - p / 2;
        end = double(grid.back().at) + p / 2;
        uncertainty = p / 2;
    } else {
        // How long the main sign's level lasts, in each period.
        const double mainLasts = std::fmod(std::fmod(offset[1] - offset[0], p) + p, p);
        std::size_t first = std::min(grid.front().at, other.front().at);
        std::size_t last = std::max(grid.back().at, other.back().at);
        int firstSeen = grid.front().at <= other.front().at ? mainSign : -mainSign;
        int lastSeen = grid.back().at >= other.back().at ? mainSign : -mainSign;
        // A ring cut off inside a pulse ends it off its grid.
        for (const auto& j : chain) {
            if (j.at > last && double(j.at - last) < p && signOf(j.size) != lastSeen) {
                last = j.at;
                lastSeen = -lastSeen;
                break;
            }
        }
        for (auto j = chain.rbegin(); j != chain.rend(); ++j) {
            if (j->at < first && double(first - j->at) < p && signOf(j->size) != firstSeen) {
                first = j->at;
                firstSeen = -firstSeen;
                break;
            }
        }
        // Which way is on: the train leaves the idle level with its first
        // edge and comes back with its last. When both ends jump the same
        // way, one end's edge was lost between two blocks: the end where the
        // missing edge would have sat on a block boundary lost it.
        // Where both would have (a generated ring that begins and ends on a
        // block boundary), the shorter pulse is taken for on: an
        // opto-coupler conducts for less than the half-wave its diode
        // passes. Either way may be wrong by the other's length then.
        int on = firstSeen;
        bool ambiguous = false;
        if (firstSeen == lastSeen) {
            const double onLasts = firstSeen == mainSign ? mainLasts : p - mainLasts;
            const double atStart = fromBlockEdge(double(first) - (p - onLasts)),
                         atEnd = fromBlockEdge(double(last) + onLasts);
            ambiguous = std::abs(atStart - atEnd) < 1;
            if (ambiguous ? onLasts > p / 2 : atStart < atEnd) on = -firstSeen;
        }
        const double onTime = on == mainSign ? mainLasts : p - mainLasts;
        const double offTime = p - onTime;
        start = firstSeen == on ? double(first) : double(first) - onTime;
        end = lastSeen == on ? double(last) + p : double(last) + offTime;
        uncertainty = ambiguous ? std::max(onTime, offTime) : offTime;
    }
    const bool cut = start < p || end + p > double(samples);
    if (end - start < kMinSeconds * rate && !cut) return std::nullopt;

    RingSpan r;
    r.span = {static_cast<std::size_t>(std::max(0.0, std::round(start))),
              static_cast<std::size_t>(std::round(end))};
    r.frequency = 1 / p;
    r.uncertainty = uncertainty;
    return r;
}

}  // namespace

std::vector<RingSpan> FindRingPulses(std::span<const LevelJump> jumps, std::size_t samples,
                                     double rate) {
    std::vector<RingSpan> rings;
    const auto chainGap = static_cast<std::size_t>(kChainSeconds * rate);
    const auto bridge = static_cast<std::size_t>(kBridgeSeconds * rate);
    std::size_t from = 0;
    for (std::size_t k = 1; k <= jumps.size(); ++k) {
        if (k < jumps.size() && jumps[k].at - jumps[k - 1].at <= chainGap) continue;
        if (auto r = trainRing(jumps.subspan(from, k - from), samples, rate)) {
            if (!rings.empty() && r->span.start < rings.back().span.end + bridge) {
                // A double ring: one ring, of the two halves' frequency.
                auto& prev = rings.back();
                const double a = double(prev.span.end - prev.span.start),
                             b = double(r->span.end - r->span.start);
                prev.frequency = (prev.frequency * a + r->frequency * b) / (a + b);
                prev.uncertainty = std::max(prev.uncertainty, r->uncertainty);
                prev.span.end = std::max(prev.span.end, r->span.end);
            } else {
                rings.push_back(*r);
            }
        }
        from = k;
    }
    return rings;
}

}  // namespace inspect
