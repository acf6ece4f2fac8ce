#include "inspect/reading/block_steps.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "capture/block_normalize.h"

namespace inspect {
namespace {

constexpr int kDegree = 3;
using Basis = std::array<std::vector<double>, kDegree + 1>;

// Orthonormal polynomials of degree 0..3 over n points (Gram-Schmidt on
// 1, t, t², t³ with t centred), so a block's fit is four dot products.
Basis polynomialBasis(std::size_t n) {
    Basis basis;
    const double mid = (static_cast<double>(n) - 1) / 2;
    for (int d = 0; d <= kDegree; ++d) {
        auto& v = basis[d];
        v.resize(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = std::pow((i - mid) / (mid + 1), d);
        for (int e = 0; e < d; ++e) {
            double dot = 0;
            for (std::size_t i = 0; i < n; ++i) dot += v[i] * basis[e][i];
            for (std::size_t i = 0; i < n; ++i) v[i] -= dot * basis[e][i];
        }
        double norm = 0;
        for (const double x : v) norm += x * x;
        norm = std::sqrt(norm);
        // Fewer points than the degree: the higher polynomials vanish.
        for (double& x : v) x = norm > 1e-9 ? x / norm : 0;
    }
    return basis;
}

void detrend(std::span<const std::uint8_t> block, const Basis& basis, float* out) {
    const std::size_t n = block.size();
    std::array<double, kDegree + 1> c{};
    for (int d = 0; d <= kDegree; ++d)
        for (std::size_t i = 0; i < n; ++i) c[d] += block[i] * basis[d][i];
    for (std::size_t i = 0; i < n; ++i) {
        double fit = 0;
        for (int d = 0; d <= kDegree; ++d) fit += c[d] * basis[d][i];
        out[i] = static_cast<float>(block[i] - fit);
    }
}

}  // namespace

std::vector<float> WithoutBlockSteps(std::span<const std::uint8_t> samples, std::size_t from,
                                     std::size_t to) {
    to = std::min(to, samples.size());
    if (from >= to) return {};
    constexpr std::size_t kBlock = capture::kNormalizeBlock;
    static const Basis full = polynomialBasis(kBlock);
    std::vector<float> out(to - from);
    // Whole blocks around the range, so every block is fitted on all of its
    // samples; only the part asked for is kept.
    std::vector<float> block(kBlock);
    for (std::size_t b = from / kBlock * kBlock; b < to; b += kBlock) {
        const std::size_t n = std::min(kBlock, samples.size() - b);
        const auto bytes = samples.subspan(b, n);
        if (n == kBlock) {
            detrend(bytes, full, block.data());
        } else {
            detrend(bytes, polynomialBasis(n), block.data());
        }
        for (std::size_t i = std::max(b, from); i < std::min(b + n, to); ++i)
            out[i - from] = block[i - b];
    }
    return out;
}

}  // namespace inspect
