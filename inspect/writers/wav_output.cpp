#include "inspect/writers/wav_output.h"

#include <sndfile.h>

namespace inspect {

std::string WriteWav(const std::filesystem::path& path, std::span<const std::int16_t> at8k) {
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return path.string() + ": " + sf_strerror(nullptr);
    const auto written = sf_write_short(f, at8k.data(), static_cast<sf_count_t>(at8k.size()));
    std::string error;
    if (written != static_cast<sf_count_t>(at8k.size()))
        error = path.string() + ": " + sf_strerror(f);
    if (sf_close(f) != 0 && error.empty()) error = path.string() + ": could not be closed";
    return error;
}

}  // namespace inspect
