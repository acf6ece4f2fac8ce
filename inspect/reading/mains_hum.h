#pragma once
// The box's rate from mains hum. A line picks up 50 or 60 Hz from the
// mains, whose grid holds it within a few tenths of a per cent: an
// independent clock, where the caller-ID tones are the sender's own (and a
// sender whose tones are off would move a rate measured from them, and hide
// its fault). At the device's 6900 to 7500 samples a second the two mains
// frequencies cannot be taken for each other: 50 Hz falls between 0.0067
// and 0.0072 cycles a sample, 60 Hz between 0.0080 and 0.0087.
//
// Rings are not such a clock: a ringing generator's frequency is only held
// to a hertz or two of 20 or 25 Hz, and its harmonics sit on the mains'
// frequencies. They, and everything else loud, are left out: the hum is
// measured in the channel's quiet stretches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "inspect/events/line_events.h"

namespace inspect {

struct MainsHum {
    double rate = 0;       // samples a second
    int mainsHz = 0;       // 50 or 60
    double overDb = 0;     // the hum's line over the spectrum around it
    double frequency = 0;  // cycles per sample
    double quietRms = 0;   // the channel's quiet stretches, hum and all (steps)
};

// The hum on one channel (its bytes as saved), its busy stretches (rings,
// bursts, alerts) left out; nothing when the quiet stretches hold no line
// at 50 or 60 Hz that stands out and holds still over the recording.
std::optional<MainsHum> FindMainsHum(std::span<const std::uint8_t> samples,
                                     std::span<const Span> busy);

// Whether what the ring detector took for a ring (its fundamental in cycles
// per sample, its RMS in steps) is this hum: at its frequency, and no
// louder than the channel's quiet stretches, whose level the hum sets. A
// stretch of hum between the file's start and a burst looks like a ring.
bool IsHum(const MainsHum& hum, double frequency, double rms);

}  // namespace inspect
