#include "ring_coupling.h"

#include <cmath>
#include <numbers>

namespace cidgen {
namespace {

// Two first-order high-passes at `corner`: the gain and the phase lead at f.
struct Passed {
    double gain = 1, lead = 0;
};

Passed coupling(double f, double corner) {
    if (corner <= 0) return {};
    const double x = f / corner;
    return {x * x / (1 + x * x), 2 * std::atan(1 / x)};
}

}  // namespace

double CoupledRing(const Ring& ring, double t) {
    double v = 0;
    for (const int h : {1, 3}) {
        const double share = h == 1 ? 1 : ring.third;
        if (share == 0) continue;
        const auto p = coupling(h * ring.frequency, ring.couplingHz);
        v += share * p.gain * std::sin(2 * std::numbers::pi * h * ring.frequency * t + p.lead);
    }
    return ring.amplitude * v;
}

}  // namespace cidgen
