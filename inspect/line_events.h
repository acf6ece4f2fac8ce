#pragma once
// What happened on a telephone line around a caller-ID message, as the
// recorder's files show it: rings, the dual-tone alert, steps (a polarity
// reversal, an off-hook), and the caller-ID bursts themselves.

#include <cstddef>

namespace inspect {

// DtmfLike: DTMF tones that formed no message (speech, most likely): told
// as an event, never as a message, a verdict or a cause.
enum class EventKind { Ring, Alert, Step, Fsk, Dtmf, DtmfLike };
const char* EventKindName(EventKind kind);  // "ring", "alert", "step", "fsk", "dtmf",
                                            // "dtmf-like"

// A stretch of one channel, in samples: [start, end).
struct Span {
    std::size_t start = 0, end = 0;
};

struct LineEvent {
    EventKind kind = EventKind::Ring;
    int channel = 0;
    double start = 0, end = 0;  // seconds from the file's start (a step: the same)
    double frequency = 0;       // a ring's, in Hz; 0 for the others
    // Seconds either way that start and end may be off, from how the event
    // is found (the window or block its edges fall in).
    double uncertainty = 0;
};

}  // namespace inspect
