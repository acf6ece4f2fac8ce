#pragma once
// Each channel as an 8000 Hz 16-bit mono WAV, to listen to or to feed to
// other decoders.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace inspect {

// Returns an empty string, or what went wrong (libsndfile's words).
std::string WriteWav(const std::filesystem::path& path, std::span<const std::int16_t> at8k);

}  // namespace inspect
