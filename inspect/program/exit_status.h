#pragma once
// The program's exit status, which scripts rely on: 0 when a valid
// caller-ID message was decoded, 1 when none was (the verdict says why), 2
// for bad input or an output that could not be written.

#include "inspect/verdict/analysis.h"

namespace inspect {

inline constexpr int kExitBadInput = 2;

// The status for an analysis' verdict (no enumerator left to a default: a
// new verdict must be given its status here).
inline int ExitStatus(Verdict v) {
    switch (v) {
        case Verdict::Valid:
            return 0;
        case Verdict::Corrupt:
        case Verdict::Incomplete:
        case Verdict::Undecoded:
        case Verdict::NoBurst:
        case Verdict::NoSignal:
            return 1;
    }
    return 1;
}

}  // namespace inspect
