#pragma once
// The four signal files read from disk for ReadSignalSet: the program's
// part of reading, kept out of the analysis, which takes bytes only.

#include <filesystem>
#include <variant>
#include <vector>

#include "inspect/reading/signal_set.h"

namespace inspect {

// A folder holding sinyal0.dat … sinyal3.dat, or the four files themselves.
std::variant<SignalSet, InputError> LoadSignalSet(const std::vector<std::filesystem::path>& args);

}  // namespace inspect
