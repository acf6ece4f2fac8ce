/*
 * Builds reproducible line audio by mixing looped espeak-ng speech, call-progress tones or both
 * into the line at speechFrom. A case draws its random values from one generator seeded by seed,
 * group and index, and the draws come in a fixed order, so a new or moved draw changes those after
 * it. Speech goes from a shell command through a temporary WAV file to samples, is brought to its
 * level, and is then repeated to length.
 */
#include "talkoff_case.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "line_sources.h"

namespace cidgen {
namespace {

namespace fs = std::filesystem;

const char* const kLanguages[] = {"en", "tr", "de", "fr", "es", "it"};

// mkstemp fills in the XXXXXX in place and creates the file, which reserves the name. Only the
// path is kept, so the caller has to remove the file.
fs::path tempPath(const char* stem) {
    std::string path = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The index is read like digits, and the voices repeat after 24. Index 7 gives tr (7 % 6 = 1), +f3
// (7 / 6 = 1), speed 140 (7 / 12 = 0) and pitch 35 (7 / 3 = 2, even). The index must not be
// negative, as it selects from kLanguages.
std::vector<float> speak(const Speaker& speaker, int i) {
    const std::string language = kLanguages[i % 6];
    const char* variant = (i / 6) % 2 ? "+f3" : "+m3";
    const int speed = (i / 12) % 2 ? 190 : 140;
    const int pitch = (i / 3) % 2 ? 70 : 35;
    const auto wav = tempPath("talkoff_speech");
    const std::string command = speaker.espeak + " -v " + language + variant + " -s " +
                                std::to_string(speed) + " -p " + std::to_string(pitch) + " -w '" +
                                wav.string() + "' -f '" + speaker.texts + "/" + language +
                                ".txt' 2>/dev/null";
    const int rc = std::system(command.c_str());
    const auto bytes = readBytes(wav);
    // Removed before the check below, so that a failed run leaves no file behind. The file exists
    // from tempPath on, so empty bytes mean that nothing was written to it.
    fs::remove(wav);
    if (rc != 0 || bytes.empty()) throw std::runtime_error("espeak-ng failed: " + command);
    return wavAt8k(bytes);
}

}  // namespace

std::vector<float> TalkoffSpeech(const Speaker& speaker, int index, double seconds, double rms) {
    const auto once = atSpeechLevel(speak(speaker, index), rms);
    const auto n = static_cast<std::size_t>(seconds * kLineRate);
    std::vector<float> out;
    // The last copy is cut to fit: 3 samples repeated to 7 are taken as 3, 3 and 1. Empty speech
    // gives an empty result rather than an endless loop.
    while (out.size() < n && !once.empty())
        out.insert(out.end(), once.begin(), once.begin() + std::min(once.size(), n - out.size()));
    return out;
}

TalkoffCase MakeTalkoffCase(const Speaker& speaker, std::uint32_t seed, TalkoffGroup group,
                            int index) {
    // The group is part of the seed, so the same index in two groups draws different values.
    std::seed_seq seq{seed, static_cast<std::uint32_t>(group), static_cast<std::uint32_t>(index)};
    std::mt19937 random(seq);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    TalkoffCase c;
    Plan& plan = c.plan;
    plan.rate = uniform(6950, 7450);
    plan.channel = std::uniform_int_distribution<int>(0, 3)(random);
    plan.noise = 0.7;  // the box's own, in steps
    plan.seed = static_cast<std::uint32_t>(random());
    plan.withBurst = false;
    plan.ringOnChannel0 = false;
    // Two line levels: speech of 4 and of 12 steps RMS while it sounds (a
    // burst in the decoding curve peaks at 30).
    const double level = index % 2 ? 12 : 4;
    const auto& tones = CallProgressTones();
    LineModel model;
    model.seed = static_cast<std::uint32_t>(random());
    std::vector<float> extra;
    c.speechFrom = static_cast<std::size_t>(0.5 * kLineRate);
    switch (group) {
        case TalkoffGroup::Speech:
            // Half a second before the speech and half a second after it; the tone groups' 21
            // seconds for 20 of tone follow the same sum.
            plan.seconds = 61;
            extra = TalkoffSpeech(speaker, index, 60, level);
            c.speechSeconds = 60;
            break;
        case TalkoffGroup::Tone:
        case TalkoffGroup::ToneUnderSpeech: {
            plan.seconds = 21;
            // The last case: a busy tone under a strong 1 kHz tone.
            const bool busyUnder1k = index == int(tones.size());
            // This relies on the table's order: entry 2 is the busy tone and the last one the 1
            // kHz tone. Other indexes wrap around the table.
            const auto& tone = tones[busyUnder1k ? 2 : std::size_t(index) % tones.size()];
            extra = toneAt8k(tone, 20, busyUnder1k ? 4 : 10);
            if (busyUnder1k) mixInto(extra, toneAt8k(tones.back(), 20, 25), 0);
            if (group == TalkoffGroup::ToneUnderSpeech) {
                mixInto(extra, TalkoffSpeech(speaker, index, 20, 8), 0);
                c.speechSeconds = 20;
            }
            break;
        }
        case TalkoffGroup::AfterCall: {
            static const Standard kStandards[] = {Standard::V23, Standard::Bell202, Standard::Dtmf};
            plan.standard = kStandards[index % 3];
            plan.withBurst = true;
            plan.ringOnChannel0 = true;
            plan.amplitude = 30;
            plan.burstStart = uniform(0.4, 0.8);
            plan.message.number.clear();
            for (int k = 0; k < 11; ++k)
                plan.message.number += char('0' + std::uniform_int_distribution<int>(0, 9)(random));
            if (plan.standard != Standard::Dtmf) {
                plan.message.name = "AYSE YILMAZ";
                plan.message.datetime = "12160930";
            }
            // The speech starts 3 seconds after the burst's start and fills the rest: a burst at
            // 0.5 puts it at 3.5 in a line of 43.5 seconds.
            plan.seconds = plan.burstStart + 3 + 40;
            c.speechFrom = static_cast<std::size_t>((plan.burstStart + 3) * kLineRate);
            extra = TalkoffSpeech(speaker, index, 40, level);
            c.speechSeconds = 40;
            break;
        }
    }
    // A little white noise on the line: a fixed 0.5 step RMS over the band.
    c.line = lineAudio(plan, model);
    // Drawn last, so that the number of samples cannot shift the other random values.
    std::normal_distribution<float> gauss(0.0f, 0.5f);
    for (auto& v : c.line.samples) v += gauss(random);
    mixInto(c.line.samples, extra, c.speechFrom);
    return c;
}

}  // namespace cidgen
