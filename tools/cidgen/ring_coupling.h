#pragma once
// A ring as the box hears it through the line's coupling: the ring
// generator's wave (a sine, flattened by a third harmonic as many
// generators make it) through the coupling's high-pass (two first-order
// stages: the series capacitor and the input's own), which weakens the
// fundamental far more than its harmonic. Beyond the box's rails the
// channel clips it, as channelsWith clamps every sample.

#include "caller_id_burst.h"

namespace cidgen {

// The ring's value t seconds after it began, in sample steps, in steady
// state (the coupling's settling is left out). Ring::amplitude is the
// fundamental's peak before the coupling.
double CoupledRing(const Ring& ring, double t);

}  // namespace cidgen
