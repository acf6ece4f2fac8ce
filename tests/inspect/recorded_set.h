#pragma once
// A recording made by the burst generator and normalized block by block as
// the recorder saves it, under the recorder's file names.

#include <string>
#include <utility>

#include "caller_id_burst.h"
#include "capture/block_normalize.h"
#include "inspect/reading/signal_set.h"

namespace inspect {

inline SignalSet recorded(const cidgen::Plan& plan) {
    SignalSet set;
    auto channels = cidgen::channels(plan);
    for (int c = 0; c < kChannels; ++c) {
        capture::msDc(channels[c]);
        set.channels[c] = std::move(channels[c]);
        set.names[c] = "sinyal" + std::to_string(c) + ".dat";
    }
    return set;
}

}  // namespace inspect
