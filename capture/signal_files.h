#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace capture {

inline constexpr std::array<std::string_view, 4> kSignalFileNames = {"sinyal0.dat", "sinyal1.dat",
                                                                     "sinyal2.dat", "sinyal3.dat"};

// The start of every message about a save that did not happen.
inline constexpr std::string_view kSaveFailedPrefix = "Sinyal dosyaları kaydedilemedi: ";

using SignalContents = std::array<std::span<const std::uint8_t>, 4>;

// Writes contents[N] to kSignalFileNames[N] in `directory`, replacing all four
// files or none of them.
//
// Each file is first written in full to a hidden temporary file beside it
// and flushed to disk; only when all four are complete are they moved to
// their names, one after the other. Where an old file stands at a name, the
// new one is swapped with it, so that when a later one cannot be moved
// (another user's file in a sticky folder, say) those already moved are
// swapped back: the four names hold the old set again. A crash or a full
// disk while the files are written leaves the old set as it was; a symbolic
// link standing at a name is replaced, not followed.
//
// Where the file system cannot swap two names, an old file is replaced
// outright, and a failure after that leaves a mixed set: the failure is
// still reported. A crash in the middle of the moves may leave a mixed set
// too, and temporary files; the next save removes temporary files that no
// running recorder owns.
//
// Returns nothing on success, otherwise a message for the user:
// kSaveFailedPrefix, the file's name and the system's reason. On failure the
// temporary files are removed.
std::optional<std::string> WriteSignalFiles(const std::filesystem::path& directory,
                                            const SignalContents& contents);

// The system's words, as UTF-8, for an error code as the save reports it:
// errno on POSIX systems, a Win32 error code on Windows.
std::string SystemErrorText(int error);

}  // namespace capture
