/*
 * Maps each event kind to a string literal, which lives for the whole program and needs no
 * freeing.
 */
#include "inspect/events/line_events.h"

namespace inspect {

const char* EventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::Ring:
            return "ring";
        case EventKind::Alert:
            return "alert";
        case EventKind::Step:
            return "step";
        case EventKind::Fsk:
            return "fsk";
        case EventKind::Dtmf:
            return "dtmf";
        case EventKind::DtmfLike:
            return "dtmf-like";
    }
    // Reached only by a value outside the enumerators.
    return "ring";
}

}  // namespace inspect
