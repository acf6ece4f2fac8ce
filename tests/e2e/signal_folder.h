#pragma once
// What a recorder's folder holds, as the hostile-condition tests look at it:
// the four signal files (each present or not) and the hidden temporary files
// of saves, with the process that made them. Worked out from the names
// alone, apart from the recorder's own code.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/recorder_model.h"

namespace e2e {

// The signal files as they stand: each one's bytes, or nothing when absent.
using FolderFiles = std::array<std::optional<std::vector<std::uint8_t>>, 4>;

FolderFiles readSignalFiles(const std::filesystem::path& folder);

// Hidden temporary files of saves: ".sinyalN.dat.<pid>-<counter>.tmp", by name,
// with the pid in the name.
std::map<std::string, pid_t> temporaryFiles(const std::filesystem::path& folder);

// The owner of one such name, or nothing for any other name.
std::optional<pid_t> temporaryFileOwner(const std::string& name);

// The whole state of a folder's four files after a successful save.
FolderFiles asFolderFiles(const reference::SignalFiles& files);

// How a folder's files relate to a sequence of states the saves of a run
// went through (states[0] what stood before the run, states[k] after save k).
struct SaveMatch {
    bool whole = false;  // all four from one state
    bool mixed = false;  // files 0..split-1 from state k + 1, the rest from state k
    std::size_t state = 0;
    std::size_t split = 0;
    std::string mismatch;  // when neither: what is wrong
};

SaveMatch matchSaves(const FolderFiles& held, const std::vector<FolderFiles>& states);

// A short description of what differs, for failure messages.
std::string describeFiles(const FolderFiles& held, const FolderFiles& expected);

// Environment for the shipped recorder on Qt's offscreen platform (no X
// server), under the simulator, as recorderEnvironment() sets it up.
std::map<std::string, std::string> offscreenEnvironment(const std::filesystem::path& dir);

}  // namespace e2e
