#pragma once
// The dual-tone alert (2130 + 2750 Hz, tens of milliseconds up to about
// 100 ms) that an exchange sends to wake a box before a caller-ID message
// that comes ahead of the ringing. Its two tones stand in a fixed ratio
// (2750 / 2130 = 1.291), so it is found whatever the rate within a few per
// cent; nothing else on a line pairs two strong tones that way that high.

#include <span>
#include <vector>

#include "inspect/events/line_events.h"

namespace inspect {

// How far an alert's edge may lie from where it is found: its 2 ms pieces,
// one either way (3.5 ms at most over 300 generated alerts).
inline constexpr double kAlertEdgeSeconds = 0.004;

// The alerts in one high-passed channel; rate need only be the device's
// nominal one or better.
std::vector<Span> FindAlertTones(std::span<const float> highPassed, double rate);

}  // namespace inspect
