#pragma once

#include <cstdint>
#include <span>

namespace capture {

inline constexpr std::size_t kNormalizeBlock = 80;  // samples per block
inline constexpr int kClipLimit = 126;              // |distance| at which a sample stays raw
inline constexpr int kCentre = 128;

// Takes out the DC level block by block, in place: each block of 80 samples
// (the last one may be shorter), counted from the start of `samples`, is
// shifted so that its mean lands on 128. A sample 126 or more away from its
// block's mean keeps its raw value. Each mean is taken over the raw block
// before any of its samples is changed. An empty span is left alone.
void msDc(std::span<std::uint8_t> samples) noexcept;

}  // namespace capture
