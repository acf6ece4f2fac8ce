#include "line_steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

std::vector<std::size_t> FindSteps(std::span<const LevelJump> jumps, double rate,
                                   std::span<const Span> busy) {
    std::vector<std::size_t> steps;
    int biggest = 0;             // the size of the last step's biggest jump
    std::size_t groupStart = 0;  // the first jump of the step being gathered
    const auto merge = static_cast<std::size_t>(kMergeSeconds * rate);
    for (const auto& j : jumps) {
        if (!j.alone) continue;
        const bool inBusy = std::any_of(busy.begin(), busy.end(), [&](const Span& s) {
            return j.at >= s.start && j.at < s.end;
        });
        if (inBusy) continue;
        if (!steps.empty() && j.at - groupStart <= merge) {
            // The same reversal: it is where the biggest jump was.
            if (std::abs(j.size) > biggest) {
                steps.back() = j.at;
                biggest = std::abs(j.size);
            }
            continue;
        }
        steps.push_back(j.at);
        biggest = std::abs(j.size);
        groupStart = j.at;
    }
    return steps;
}

}  // namespace inspect
