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
    // A ring or a burst the file's start or end cut: it began before the
    // recording, or went on after it.
    bool cutStart = false, cutEnd = false;
    // A ring's call (Call::number, calls.h) and its number within the call,
    // from 1; 0 for the other events.
    int call = 0, ringOfCall = 0;
    // A step: the line's level either side of it, in sample values as the
    // file holds them around the step, and how long each held (seconds, as
    // far as the file shows).
    double levelBefore = 0, levelAfter = 0, heldBefore = 0, heldAfter = 0;
};

}  // namespace inspect
