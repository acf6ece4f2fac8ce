#include "capture/block_normalize.h"

#include <algorithm>

namespace capture {

namespace {

void normalizeBlock(std::uint8_t* block, std::size_t n) noexcept {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += block[i];
    const int mean = static_cast<int>(sum / n);
    for (std::size_t i = 0; i < n; ++i) {
        const int d = block[i] - mean;
        if (d > -kClipLimit && d < kClipLimit) block[i] = static_cast<std::uint8_t>(d + kCentre);
    }
}

}  // namespace

void msDc(std::span<std::uint8_t> samples) noexcept {
    for (std::size_t offset = 0; offset < samples.size(); offset += kNormalizeBlock) {
        normalizeBlock(samples.data() + offset, std::min(kNormalizeBlock, samples.size() - offset));
    }
}

}  // namespace capture
