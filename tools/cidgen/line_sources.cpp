/*
 * Makes the sounds that can be laid over a modelled line at kLineRate: call-progress tones
 * computed from a table, and recorded speech read from a WAV file. A tone is looked up by name,
 * then rendered with its cadence by toneAt8k. Speech is parsed and resampled by wavAt8k to full
 * scale 1, so it has to go through atSpeechLevel to get its size in sample steps. mixInto then
 * adds either result to a line without changing the line's length.
 */
#include "line_sources.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "caller_id_burst.h"
#include "line_model.h"

namespace cidgen {

const std::vector<CallProgressTone>& CallProgressTones() {
    // Built once, on the first call, and kept to the program's end, so the pointers
    // FindCallProgressTone returns into it stay valid.
    static const std::vector<CallProgressTone> kTones{
        {"us-dial", {350, 440}, {}},
        {"us-ringback", {440, 480}, {2, 4}},
        {"us-busy", {480, 620}, {0.5, 0.5}},
        {"us-reorder", {480, 620}, {0.25, 0.25}},
        {"uk-dial", {350, 450}, {}},
        {"uk-ringback", {400, 450}, {0.4, 0.2, 0.4, 2}},
        {"uk-busy", {400}, {0.375, 0.375}},
        {"uk-congestion", {400}, {0.4, 0.35, 0.225, 0.525}},
        {"eu-dial", {425}, {}},
        {"eu-ringback", {425}, {1, 4}},
        {"eu-busy", {425}, {0.5, 0.5}},
        {"eu-congestion", {425}, {0.25, 0.25}},
        {"tr-dial", {450}, {}},
        {"tr-ringback", {450}, {2, 4}},
        {"tr-busy", {450}, {0.5, 0.5}},
        {"tr-congestion", {450}, {0.2, 0.2}},
        {"1khz", {1000}, {}},
    };
    return kTones;
}

const CallProgressTone* FindCallProgressTone(const std::string& name) {
    for (const auto& t : CallProgressTones())
        if (t.name == name) return &t;
    return nullptr;
}

std::vector<float> toneAt8k(const CallProgressTone& tone, double seconds, double peak) {
    const auto n = static_cast<std::size_t>(std::max(0.0, seconds) * kLineRate);
    std::vector<float> out(n, 0.0f);
    double period = 0;
    for (const double c : tone.cadence) period += c;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kLineRate;
        bool on = true;
        // An empty cadence leaves the period at 0 and the tone on throughout. Otherwise the time
        // within the period is walked down the entries, even indexes sounding: uk-ringback repeats
        // every 3 s, and at 3.5 s the remaining 0.5 s passes the first 0.4 and ends in the 0.2
        // after it, index 1, so the sample stays 0.
        if (period > 0) {
            double at = std::fmod(t, period);
            for (std::size_t k = 0; k < tone.cadence.size(); ++k) {
                if (at < tone.cadence[k]) {
                    on = k % 2 == 0;
                    break;
                }
                at -= tone.cadence[k];
            }
        }
        if (!on) continue;
        double v = 0;
        for (const double f : tone.hz) v += std::sin(2 * std::numbers::pi * f * t);
        out[i] = static_cast<float>(peak * v);
    }
    return out;
}

std::vector<float> wavAt8k(std::span<const std::uint8_t> wav) {
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(wav[at]) | std::uint32_t(wav[at + 1]) << 8 |
               std::uint32_t(wav[at + 2]) << 16 | std::uint32_t(wav[at + 3]) << 24;
    };
    const auto u16 = [&](std::size_t at) { return std::uint32_t(wav[at] | wav[at + 1] << 8); };
    const auto tag = [&](std::size_t at, const char* t) {
        return std::equal(t, t + 4, wav.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (wav.size() < 12 || !tag(0, "RIFF") || !tag(8, "WAVE"))
        throw std::invalid_argument("not a WAV file");
    double rate = 0;
    // The chunks after the header; a streamed file may give its data chunk
    // a size of 0 or all ones: it then runs to the file's end.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        std::size_t size = u32(at + 4);
        if (tag(at, "fmt ") && at + 24 <= wav.size()) {
            if (u16(at + 8) != 1 || u16(at + 10) != 1 || u16(at + 22) != 16)
                throw std::invalid_argument("a WAV file that is not mono 16-bit PCM");
            rate = u32(at + 12);
        } else if (tag(at, "data")) {
            if (rate <= 0) throw std::invalid_argument("a WAV file with no format before its data");
            // A size of 0 is first taken as the whole file's length; the cut to the bytes left
            // then handles it like all ones or a truncated file, and keeps the reads below within
            // wav.
            size = std::min(size == 0 ? wav.size() : size, wav.size() - at - 8);
            std::vector<float> x(size / 2);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = float(std::int16_t(u16(at + 8 + 2 * i))) / 32768.0f;
            return resample(x, rate, kLineRate);
        }
        // Chunks are padded to an even length: one of 5 bytes moves at by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    throw std::invalid_argument("a WAV file without data");
}

std::vector<float> atSpeechLevel(std::vector<float> x, double rms) {
    const std::size_t block = static_cast<std::size_t>(0.02 * kLineRate);
    std::vector<double> powers;
    for (std::size_t at = 0; at + block <= x.size(); at += block) {
        double p = 0;
        for (std::size_t i = at; i < at + block; ++i) p += double(x[i]) * x[i];
        powers.push_back(p / double(block));
    }
    const double loudest = powers.empty() ? 0 : *std::max_element(powers.begin(), powers.end());
    double sum = 0;
    std::size_t count = 0;
    // A hundredth in power is a tenth in amplitude, 20 dB down.
    for (const double p : powers)
        if (p > loudest / 100) sum += p, ++count;
    // Silence, or audio shorter than one block of 160 samples, has no level to measure and comes
    // back unscaled; the gain would otherwise divide by 0.
    if (count == 0 || sum <= 0) return x;
    const double gain = rms / std::sqrt(sum / double(count));
    for (auto& v : x) v = static_cast<float>(v * gain);
    return x;
}

void mixInto(std::vector<float>& line, std::span<const float> x, std::size_t at) {
    for (std::size_t i = 0; i < x.size() && at + i < line.size(); ++i) line[at + i] += x[i];
}

}  // namespace cidgen
