/*
 * Checks the four channels' bytes in two passes, each alone and then against the first, and copies
 * them into a set only once all pass, so the result owns its samples and a failure returns just a
 * message.
 */
#include "inspect/reading/signal_set.h"

namespace inspect {

std::string TooLongError(const std::string& name, std::uintmax_t bytes) {
    return name + ": " + std::to_string(bytes) +
           " bytes, far more than a recording holds (at most " + std::to_string(kMaxSamples) +
           " accepted)";
}

std::variant<SignalSet, InputError> ReadSignalSet(
    const std::array<std::span<const std::uint8_t>, kChannels>& files,
    const std::array<std::string, kChannels>& names) {
    for (int c = 0; c < kChannels; ++c) {
        if (files[c].empty()) return InputError{names[c] + ": the file is empty"};
        // One byte is one sample, so 4194304 bytes still pass and 4194305 do not.
        if (files[c].size() > kMaxSamples)
            return InputError{TooLongError(names[c], files[c].size())};
    }
    // SignalSet::samples() reads channel 0 alone, so its count holds for the others only because
    // unequal lengths stop here.
    for (int c = 1; c < kChannels; ++c)
        if (files[c].size() != files[0].size())
            return InputError{"the files differ in length (" + names[0] + ": " +
                              std::to_string(files[0].size()) + " bytes, " + names[c] + ": " +
                              std::to_string(files[c].size()) +
                              " bytes); they are not one recording"};
    SignalSet set;
    for (int c = 0; c < kChannels; ++c) {
        set.channels[c].assign(files[c].begin(), files[c].end());
        set.names[c] = names[c];
    }
    return set;
}

}  // namespace inspect
