#pragma once

#include <filesystem>
#include <string>

#include "capture/report_intake.h"

namespace capture {

enum class SaveOutcome {
    NothingToSave,  // channel 0 was empty: no file touched
    Saved,          // all four files replaced, channels cleared
    Failed,         // no file replaced, channels kept as they were
};

struct SaveResult {
    SaveOutcome outcome = SaveOutcome::NothingToSave;
    std::string message;  // for Failed: what to show the user
};

// The save that follows every close of the device link: normalizes copies of
// the four channels and writes them as the signal files in `directory`.
//
// Only after all four files were replaced are the channels cleared; on
// failure they keep their raw samples, so the next save starts from them and
// normalizes them once. A channel with no bytes is written as an empty file,
// so the four files always come from one save.
//
// Threads: must not run while reports are being appended (the link stops its
// reader before it reports a close). May run on any thread.
SaveResult SaveSignals(Channels& channels, const std::filesystem::path& directory = ".");

}  // namespace capture
