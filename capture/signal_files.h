#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace capture {

inline constexpr std::array<std::string_view, 4> kSignalFileNames = {
    "sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};

// The start of every message about a save that did not happen.
inline constexpr std::string_view kSaveFailedPrefix = "Sinyal dosyaları kaydedilemedi: ";

using SignalContents = std::array<std::span<const std::uint8_t>, 4>;

// Writes contents[N] to kSignalFileNames[N] in `directory`, replacing all four
// files or none of them.
//
// Each file is first written in full to a temporary file beside it and
// flushed to disk; only when all four are complete are they renamed over the
// real names. A crash or a full disk therefore never leaves a truncated or a
// mixed set, and a symbolic link standing at a name is replaced, not followed.
//
// Returns nothing on success, otherwise a message for the user:
// kSaveFailedPrefix, the file's name and the system's reason. On failure the
// temporary files are removed and the old files are left as they were.
std::optional<std::string> WriteSignalFiles(const std::filesystem::path& directory,
                                            const SignalContents& contents);

}  // namespace capture
