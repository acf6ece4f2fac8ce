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

int change(std::span<const std::uint8_t> x, std::size_t i) { return int(x[i]) - int(x[i - 1]); }

// The sum of the squared sample-to-sample changes within blocks over a
// window that only moves on, kept as it moves: the window around each jump
// costs a few additions, where summing it anew cost some 70 per sample of a
// noisy channel (in noise nearly every sample jumps 12 steps). Integers, so
// the sums are exact, whatever the order.
class ChangeWindow {
  public:
    explicit ChangeWindow(std::span<const std::uint8_t> x) : m_x(x) {}

    // Moves the window to [from, to); neither end may move back.
    void moveTo(std::size_t from, std::size_t to) {
        for (; m_to < to; ++m_to) add(m_to, +1);
        for (; m_from < from; ++m_from) add(m_from, -1);
    }
    std::int64_t sum() const { return m_sum; }
    std::int64_t count() const { return m_count; }
    // Whether j counts: a change within a block.
    static bool counts(std::size_t j) { return j % kBlock != 0; }

  private:
    void add(std::size_t j, int sign) {
        if (!counts(j)) return;
        const std::int64_t d = change(m_x, j);
        m_sum += sign * d * d;
        m_count += sign;
    }

    std::span<const std::uint8_t> m_x;
    std::size_t m_from = 1, m_to = 1;
    std::int64_t m_sum = 0, m_count = 0;
};

// The RMS of the sample-to-sample changes within blocks around i, without
// the jump itself and the samples beside it. i only grows from one call to
// the next.
double neighbourRms(ChangeWindow& window, std::span<const std::uint8_t> x, std::size_t i,
                    std::size_t reach) {
    const std::size_t from = std::max<std::size_t>(1, i > reach ? i - reach : 1);
    const std::size_t to = std::min(x.size(), i + reach + 1);
    window.moveTo(from, to);
    std::int64_t sum = window.sum(), n = window.count();
    for (std::size_t j = i > 0 ? i - 1 : 0; j <= i + 1; ++j) {
        if (j < from || j >= to || !ChangeWindow::counts(j)) continue;
        const std::int64_t d = change(x, j);
        sum -= d * d;
        --n;
    }
    return n ? std::sqrt(static_cast<double>(sum) / static_cast<double>(n)) : 0;
}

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

}  // namespace

std::vector<std::size_t> FindSteps(std::span<const std::uint8_t> x, double rate,
                                   std::span<const Span> busy) {
    std::vector<std::size_t> steps;
    const auto reach = std::max<std::size_t>(8, static_cast<std::size_t>(kNeighbourSeconds * rate));
    const auto merge = static_cast<std::size_t>(kMergeSeconds * rate);
    std::size_t groupStart = 0;  // the first jump of the step being gathered
    ChangeWindow window(x);
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (i % kBlock == 0 || std::abs(change(x, i)) < kMinJump) continue;
        const bool inBusy = std::any_of(busy.begin(), busy.end(),
                                        [&](const Span& s) { return i >= s.start && i < s.end; });
        if (inBusy) continue;
        if (std::abs(change(x, i)) < kOverNeighbours * neighbourRms(window, x, i, reach)) continue;
        if (!levelStays(x, i)) continue;
        if (!steps.empty() && i - groupStart <= merge) {
            // The same reversal: it is where the biggest jump was.
            if (std::abs(change(x, i)) > std::abs(change(x, steps.back()))) steps.back() = i;
            continue;
        }
        steps.push_back(i);
        groupStart = i;
    }
    return steps;
}

}  // namespace inspect
