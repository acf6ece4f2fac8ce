#pragma once
// DTMF digits written sample by sample at the recording's rate, each with
// its own length and level, for what the burst generator does not make: a
// digit lost on the line (its slot left silent), a weak or short one, tones
// off their frequencies, twist. Header-only and free of the project's
// libraries, so that the program's tests can write files with it too.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace dtmfaudio {

struct Digit {
    char digit;
    double gain = 1;  // 0: the slot stays silent, as a digit the line lost
    double seconds = 0.06;
};

struct Line {
    double rate = 7200;
    double seconds = 3;     // of the whole file
    double at = 0.5;        // where the first digit begins
    double amplitude = 20;  // peak of each tone, in sample steps
    double gap = 0.06;      // seconds of silence after each digit
    double toneScale = 1;   // every tone's frequency times this
    double twistDb = 0;     // the high tone over the low one
    double noise = 1;       // white, standard deviation in sample steps
    std::uint32_t seed = 1;
};

// "A0249C" with every digit at its defaults.
inline std::vector<Digit> digits(const std::string& s) {
    std::vector<Digit> out;
    for (char c : s) out.push_back({c});
    return out;
}

inline bool tonesOf(char d, double& low, double& high) {
    static const char kGrid[4][5] = {"123A", "456B", "789C", "*0#D"};
    static const double kLow[] = {697, 770, 852, 941}, kHigh[] = {1209, 1336, 1477, 1633};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (kGrid[r][c] == d) {
                low = kLow[r];
                high = kHigh[c];
                return true;
            }
    return false;
}

// The line's samples around a middle of 0, in sample steps.
inline std::vector<double> signal(const std::vector<Digit>& sent, const Line& line) {
    const auto total = static_cast<std::size_t>(line.seconds * line.rate);
    std::vector<double> x(total, 0.0);
    double t = line.at;
    const double highGain = std::pow(10.0, line.twistDb / 20);
    for (const auto& d : sent) {
        double low = 0, high = 0;
        const auto from = static_cast<std::size_t>(t * line.rate);
        const auto to = static_cast<std::size_t>((t + d.seconds) * line.rate);
        if (tonesOf(d.digit, low, high) && d.gain > 0)
            for (std::size_t i = from; i < std::min(to, total); ++i) {
                const double s = double(i - from) / line.rate;
                x[i] += line.amplitude * d.gain *
                        (std::sin(2 * std::numbers::pi * low * line.toneScale * s) +
                         highGain * std::sin(2 * std::numbers::pi * high * line.toneScale * s));
            }
        t += d.seconds + line.gap;
    }
    std::mt19937 random(line.seed);
    std::normal_distribution<double> noise(0.0, line.noise);
    for (auto& v : x) v += noise(random);
    return x;
}

// Four channels of bytes as the device sends them: the digits on
// `channel`, a DC offset of 20 and a little noise on all.
inline std::array<std::vector<std::uint8_t>, 4> channels(const std::vector<Digit>& sent,
                                                         const Line& line, int channel = 1) {
    std::array<std::vector<std::uint8_t>, 4> out;
    std::mt19937 random(line.seed + 7);
    std::normal_distribution<double> quiet(0.0, 1.0);
    const auto x = signal(sent, line);
    for (int c = 0; c < 4; ++c) {
        out[c].resize(x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = 148 + (c == channel ? x[i] : quiet(random));
            out[c][i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

}  // namespace dtmfaudio
