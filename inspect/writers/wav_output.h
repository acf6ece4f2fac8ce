#pragma once
// Each channel as an 8000 Hz 16-bit mono WAV, to listen to or to feed to
// other decoders.

#include <cstdint>
#include <span>
#include <string>

namespace inspect {

// The WAV file's bytes: the 44-byte RIFF header of 16-bit PCM, then the
// samples, little-endian whatever the machine.
std::string WavBytes(std::span<const std::int16_t> at8k);

}  // namespace inspect
