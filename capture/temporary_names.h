#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace capture {

// A save writes each signal file first under a hidden temporary name beside
// it: ".<name>.<process id>-<counter>.tmp", e.g. ".sinyal0.dat.4242-7.tmp".
// The process id keeps two recorders apart; the counter, two saves of one.
std::string TemporaryName(std::string_view signalFileName, unsigned long processId,
                          unsigned counter);

// The process id in a temporary name of one of the four signal files, or
// nothing when `fileName` is not such a name. Anything else in the folder,
// whatever it looks like, is never taken for one.
std::optional<unsigned long> TemporaryNameOwner(std::string_view fileName);

}  // namespace capture
