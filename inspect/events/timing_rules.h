#pragma once
// Where a caller-ID message sat against the rings, the alert and the line
// reversal of its channel, and whether the gaps between them keep to the
// timing of the scheme its tones belong to: ETSI EN 300 659-1 for V.23,
// Telcordia GR-30-CORE for Bell 202, the ETSI DTMF scheme for DTMF. A box
// that keeps to one of them may miss a message sent off its timing.

#include <limits>
#include <string>
#include <vector>

#include "inspect/events/line_events.h"
#include "inspect/reading/rate_estimate.h"

namespace inspect {

enum class Placement { NoRing, BeforeFirstRing, AfterFirstRing };
const char* PlacementName(Placement p);  // "no-ring", "before-first-ring", "after-first-ring"

struct MessageTiming {
    Placement placement = Placement::NoRing;
    // False where the file cannot show the message's place in its call: no
    // ring, alert or reversal before it, and the recording began within a
    // cadence's silence of it. Its notes say so; nothing is judged.
    bool judged = true;
    int call = 0;    // the call (calls.h) of the ring it followed or preceded; 0: none
    bool ok = true;  // no gap outside its range, nothing missing that is asked for
    std::vector<std::string> notes;  // each gap measured, and what was missing
    std::string fault;               // the first note that breaks the timing, if any
};

// The message on `channel` from start to end (seconds), sent in `standard`,
// against the events of that channel (those of other channels are other
// lines or other signals, and are left alone), its rings counted within its
// call (the rings' LineEvent::call and ringOfCall, GroupCalls). fileSeconds:
// the recording's length, whose start and end hide what came before and
// after them. Each gap is judged with what
// its two edges may be off (LineEvent::uncertainty; the message's from its
// own burst among the events): only a gap off its range by more than that
// breaks the timing.
MessageTiming CheckTiming(BurstKind standard, int channel, double start, double end,
                          const std::vector<LineEvent>& events,
                          double fileSeconds = std::numeric_limits<double>::infinity());

}  // namespace inspect
