#pragma once
// Where the strong lines of a stretch of signal lie, in cycles per sample
// (so without knowing the rate), from a Hann-windowed, zero-padded FFTW
// periodogram.

#include <span>
#include <vector>

namespace inspect {

struct Line {
    double frequency;  // cycles per sample, 0 … 0.5
    double power;
};

// The periodogram's local maxima between lo and hi (cycles per sample),
// strongest first, each refined by a parabola through its bin and the two
// beside it; at most `count`, none weaker than minRelative of the strongest.
std::vector<Line> StrongLines(std::span<const float> samples, double lo, double hi,
                              std::size_t count, double minRelative = 0.05);

// How far the strongest line between lo and hi stands above the mean of
// that band (a quick 4096-point periodogram; for finding tones, not for
// measuring them).
double ToneScore(std::span<const float> samples, double lo, double hi);

}  // namespace inspect
