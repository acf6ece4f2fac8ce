#pragma once
// The talk-off benchmark's cases (bench/talkoff.cpp), made in one place for
// it and for the tests that keep what it found: speech alone, call-progress
// tones with or without speech under them, or a caller-ID call followed by
// speech, through the line model, each case fixed by its seed, group and
// index (the box's rate and channel, the noise, the voice, the number).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "line_model.h"

namespace cidgen {

enum class TalkoffGroup { Speech, Tone, ToneUnderSpeech, AfterCall };

// Where espeak-ng is and the folder of its texts (<language>.txt).
struct Speaker {
    std::string espeak = "espeak-ng";
    std::string texts;
};

struct TalkoffCase {
    Plan plan;                   // the box's rate and channel; after a call, its message
    LineAudio line;              // the line before the box, speech and tones added
    std::size_t speechFrom = 0;  // kLineRate samples: where the speech or tone begins
    double speechSeconds = 0;
};

// espeak-ng's voice for case `index` (language, voice, speed and pitch each
// turn over at a pace of their own, so that neighbouring cases differ in
// each), repeated to `seconds` at `rms` steps. Throws std::runtime_error
// when espeak-ng cannot be run.
std::vector<float> TalkoffSpeech(const Speaker& speaker, int index, double seconds, double rms);

// The case; throws as TalkoffSpeech does.
TalkoffCase MakeTalkoffCase(const Speaker& speaker, std::uint32_t seed, TalkoffGroup group,
                            int index);

}  // namespace cidgen
