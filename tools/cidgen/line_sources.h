#pragma once
// What else a line carries besides caller ID, for the talk-off benchmark
// and the tests that a DTMF receiver does not hear it: speech (any mono
// 16-bit WAV, such as espeak-ng writes) and the call-progress tones of a few
// countries with their cadences. Each is made at kLineRate, in sample steps,
// to be added to a LineAudio's samples before the box (line_model.h), so
// that the box's resampling, quantization and the recorder's block DC
// removal apply to it as to a burst.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cidgen {

struct CallProgressTone {
    std::string name;             // "us-busy", …
    std::vector<double> hz;       // summed, each at the same amplitude
    std::vector<double> cadence;  // seconds on, off, on, off, … repeated; empty: steady
};

// US (dial 350+440, ringback 440+480, busy and reorder 480+620), UK (dial
// 350+450, ringback 400+450, busy and congestion 400), CEPT Europe (425),
// Turkey (450): dial, ringback, busy, congestion each; and a steady 1 kHz
// test tone ("1khz").
const std::vector<CallProgressTone>& CallProgressTones();

// The tone named, or nullptr.
const CallProgressTone* FindCallProgressTone(const std::string& name);

// `seconds` of the tone at kLineRate, each frequency peaking at `peak`
// sample steps, its cadence from the start.
std::vector<float> toneAt8k(const CallProgressTone& tone, double seconds, double peak);

// A mono 16-bit PCM WAV file's audio at kLineRate, full scale 1. Throws
// std::invalid_argument for what is not such a file.
std::vector<float> wavAt8k(std::span<const std::uint8_t> wav);

// x scaled to an RMS of `rms` steps over its sounding part (its blocks of
// 20 ms above a hundredth of its loudest), so that pauses do not count.
std::vector<float> atSpeechLevel(std::vector<float> x, double rms);

// x added to line from sample `at`, as far as the line reaches.
void mixInto(std::vector<float>& line, std::span<const float> x, std::size_t at);

}  // namespace cidgen
