#pragma once
// Where a caller-ID message sat against the rings, the alert and the line
// reversal of its channel, and whether the gaps between them keep to the
// timing of the scheme its tones belong to: ETSI EN 300 659-1 for V.23,
// Telcordia GR-30-CORE for Bell 202, the ETSI DTMF scheme for DTMF. A box
// that keeps to one of them may miss a message sent off its timing.

#include <string>
#include <vector>

#include "line_events.h"
#include "rate_estimate.h"

namespace inspect {

enum class Placement { NoRing, BeforeFirstRing, AfterFirstRing };
const char* PlacementName(Placement p);  // "no-ring", "before-first-ring", "after-first-ring"

struct MessageTiming {
    Placement placement = Placement::NoRing;
    bool ok = true;                  // no gap outside its range, nothing missing that is asked for
    std::vector<std::string> notes;  // each gap measured, and what was missing
    std::string fault;               // the first note that breaks the timing, if any
};

// The message on `channel` from start to end (seconds), sent in `standard`,
// against the events of that channel (those of other channels are other
// lines or other signals, and are left alone). Each gap is judged with what
// its two edges may be off (LineEvent::uncertainty; the message's from its
// own burst among the events): only a gap off its range by more than that
// breaks the timing.
MessageTiming CheckTiming(BurstKind standard, int channel, double start, double end,
                          const std::vector<LineEvent>& events);

}  // namespace inspect
