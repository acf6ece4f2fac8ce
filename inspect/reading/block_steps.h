#pragma once
// The recorder's block normalization undone for the FSK receivers: each
// block of 80 samples, counted from the file's start, was shifted as a whole
// by its own mean, so slow content (the line's DC, mains hum, a ring's
// swing) comes out as a step at every block edge. A high-pass turns those
// steps into clicks as strong as a weak tone. Within one block the samples
// are the line's own, so a cubic fitted to each block takes out the block's
// shift together with the hum and the DC under it (a 50 or 60 Hz wave turns
// through under a third of a cycle in 80 samples, where a cubic follows it
// to within 1 %), while the caller-ID tones, 13 or more cycles a block,
// are left nearly whole.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace inspect {

// Samples [from, to) of a channel's bytes (as saved, blocks counted from
// index 0), centred, each block's cubic taken out. `to` is clamped to the
// channel; an empty or reversed range gives nothing.
std::vector<float> WithoutBlockSteps(std::span<const std::uint8_t> samples, std::size_t from,
                                     std::size_t to);

}  // namespace inspect
