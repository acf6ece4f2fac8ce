#pragma once
// Which of four files given goes to which channel: the same rule for every
// front end, so that the program and the page read the same recording from
// the same four files.

#include <array>
#include <string>
#include <vector>

#include "inspect/reading/signal_set.h"

namespace inspect {

// For each channel, the index into names of its file. A file named
// sinyalN.dat (its name alone, without a folder) goes to channel N; the
// others fill the channels left, in the order given. names holds four.
std::array<std::size_t, kChannels> ChannelOrder(const std::vector<std::string>& names);

// The file name without its folders, for either kind of separator.
std::string BaseName(const std::string& path);

}  // namespace inspect
