#pragma once
// Calls: the rings of one line grouped by the silences between them. Within
// a call the line rings to its cadence (North America 2 s on, 4 s off; the
// longest cadences in use keep silent for up to 5 s); a silence longer than
// that is the line at rest, and the next ring starts another call. Rings
// are counted, and a message's timing judged, within its call.

#include <vector>

#include "inspect/events/line_events.h"

namespace inspect {

// Seconds of silence after which the next ring starts another call: longer
// than any cadence's silence.
inline constexpr double kCallSilence = 6.0;

struct Call {
    int number = 0;  // 1, 2, … in the recording, every channel's calls in time order
    int channel = 0;
    double start = 0, end = 0;  // seconds: its first ring's start, its last ring's end
    int rings = 0;
    // Whether the file shows the line at rest before its first ring (and
    // after its last): a call the file's start or end came within a
    // cadence's silence of may have rung before or after it unseen.
    bool startSeen = true, endSeen = true;
};

// The calls the rings among `events` make, in time order, each channel's
// apart. Each ring event is given its call's number and its own number
// within the call (LineEvent::call, LineEvent::ringOfCall). fileSeconds:
// the recording's length.
std::vector<Call> GroupCalls(std::vector<LineEvent>& events, double fileSeconds);

}  // namespace inspect
