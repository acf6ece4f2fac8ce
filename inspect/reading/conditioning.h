#pragma once
// Turning a channel's raw bytes into what the decoders can use: centred,
// high-passed (the DC left by the block normalization and mains hum stop
// spandsp's receivers), and resampled to their 8000 Hz.

#include <cstdint>
#include <span>
#include <vector>

namespace inspect {

// u8 − 128 through a second-order Butterworth high-pass at cutoffHz.
std::vector<float> HighPass(std::span<const std::uint8_t> samples, double rate,
                            double cutoffHz = 250);
// The same on samples already centred (WithoutBlockSteps' output, say).
std::vector<float> HighPass(std::span<const float> centred, double rate, double cutoffHz = 250);

// To 8000 Hz 16-bit, one sample step becoming 256 (full scale stays in range).
// Throws std::runtime_error when libsamplerate fails.
std::vector<std::int16_t> To8k(std::span<const float> samples, double rate);

}  // namespace inspect
