/*
 * Sorts pointers to the rings by start, then extends each channel's latest call or opens another,
 * writing call numbers into the caller's events, whose own order stays unchanged.
 */
#include "inspect/events/calls.h"

#include <algorithm>
#include <map>

namespace inspect {

std::vector<Call> GroupCalls(std::vector<LineEvent>& events, double fileSeconds) {
    std::vector<Call> calls;
    std::vector<LineEvent*> rings;
    for (auto& e : events)
        if (e.kind == EventKind::Ring) rings.push_back(&e);
    std::stable_sort(rings.begin(), rings.end(),
                     [](const LineEvent* x, const LineEvent* y) { return x->start < y->start; });
    // The call each channel's last ring belongs to, as an index into calls.
    std::map<int, std::size_t> open;
    for (auto* r : rings) {
        const int c = r->channel;
        const auto last = open.find(c);
        // After a ring ending at 2 s, one starting at 6 s joins its call (4 <= 6), while one
        // starting at 8.5 s opens another; an overlap gives a negative gap and joins.
        const bool same = last != open.end() && r->start - calls[last->second].end <= kCallSilence;
        if (!same) {
            Call call;
            call.channel = c;
            call.start = r->start;
            call.end = r->end;
            call.startSeen = !r->cutStart && r->start > kCallSilence;
            calls.push_back(call);
            open[c] = calls.size() - 1;
        }
        auto& call = calls[open[c]];
        call.end = std::max(call.end, r->end);
        r->ringOfCall = ++call.rings;
        // Agrees with the number set below, because calls are only appended, never reordered.
        r->call = static_cast<int>(open[c]) + 1;
    }
    for (auto& call : calls) {
        call.number = static_cast<int>(&call - calls.data()) + 1;
        call.endSeen = fileSeconds - call.end > kCallSilence;
    }
    return calls;
}

}  // namespace inspect
