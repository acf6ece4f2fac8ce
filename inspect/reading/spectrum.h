#pragma once
// Where the strong lines of a stretch of signal lie, in cycles per sample
// (so without knowing the rate), from a Hann-windowed, zero-padded FFTW
// periodogram.

#include <cstddef>
#include <memory>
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

// The same in several bands of one stretch, from one periodogram (it is the
// transform that costs): each band's lines as StrongLines gives them.
struct Band {
    double lo, hi;  // cycles per sample
};
std::vector<std::vector<Line>> StrongLinesByBand(std::span<const float> samples,
                                                 std::span<const Band> bands, std::size_t count,
                                                 double minRelative = 0.05);

// Hann-windowed periodograms of one size, its FFTW plan and window made
// once: planning costs more than a transform of a few thousand points.
class Periodogram {
  public:
    explicit Periodogram(std::size_t n);
    ~Periodogram();
    Periodogram(const Periodogram&) = delete;
    Periodogram& operator=(const Periodogram&) = delete;

    // The power in bins 0 … n/2 of samples (at most n of them) zero-padded to n.
    const std::vector<double>& operator()(std::span<const float> samples);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// How far the strongest line between lo and hi stands above the mean of
// that band (for finding tones, not for measuring them).
double ToneScore(Periodogram& periodogram, std::span<const float> samples, double lo, double hi);

}  // namespace inspect
