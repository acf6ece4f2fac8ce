#pragma once
// The four signal files as the inspector reads them. ReadSignalSet takes
// the files' bytes and nothing else, so any content and any length gets a
// defined answer: a set, or a message saying what is wrong with it. The
// program reads the files themselves (program/signal_files.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace inspect {

inline constexpr int kChannels = 4;
// A recording is at most 436149 samples a channel; far more than that is
// not a file of ours (and would cost the report its speed and memory).
inline constexpr std::size_t kMaxSamples = 4u << 20;

struct SignalSet {
    std::array<std::vector<std::uint8_t>, kChannels> channels;
    std::array<std::string, kChannels> names;  // the paths as the user gave them, for the report
    std::size_t samples() const { return channels[0].size(); }
};

struct InputError {
    std::string message;
};

// What is said of a file of that many bytes, more than kMaxSamples.
std::string TooLongError(const std::string& name, std::uintmax_t bytes);

// The four channels from the four files' bytes, in channel order.
std::variant<SignalSet, InputError> ReadSignalSet(
    const std::array<std::span<const std::uint8_t>, kChannels>& files,
    const std::array<std::string, kChannels>& names);

}  // namespace inspect
