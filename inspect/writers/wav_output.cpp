/*
 * Builds a whole WAV file in one string: WavBytes writes the header's fields in their fixed order,
 * then the samples, and put shifts out each number's bytes, lowest first.
 */
#include "inspect/writers/wav_output.h"

namespace inspect {
namespace {

void put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

}  // namespace

std::string WavBytes(std::span<const std::int16_t> at8k) {
    constexpr std::uint32_t kRate = 8000, kChannelsInFile = 1, kBytesPerSample = 2;
    const auto dataBytes = static_cast<std::uint32_t>(at8k.size() * kBytesPerSample);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size omits its own first eight bytes, 44 - 8 = 36: 100 samples give 236.
    put(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);  // the format chunk's size
    put(out, 1, 2);   // PCM
    put(out, kChannelsInFile, 2);
    put(out, kRate, 4);
    put(out, kRate * kChannelsInFile * kBytesPerSample, 4);  // bytes a second
    put(out, kChannelsInFile * kBytesPerSample, 2);          // bytes a frame
    put(out, 8 * kBytesPerSample, 2);                        // bits a sample
    out += "data";
    put(out, dataBytes, 4);
    // -2 becomes 0xFFFE and is written FE FF.
    for (const std::int16_t s : at8k) put(out, static_cast<std::uint16_t>(s), 2);
    return out;
}

}  // namespace inspect
