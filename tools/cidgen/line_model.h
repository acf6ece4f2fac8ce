#pragma once
// The line between the exchange and the box, as a model: what a line and a
// transmitter do to a caller-ID burst before the box samples it. The line
// is modelled at 8000 Hz (kLineRate), in the box's sample steps around 0;
// the box then resamples it to its own rate, adds its DC offset and its own
// noise (Plan::noise), quantizes to 8 bits, and the recorder takes the DC
// out block by block (capture::msDc) as it saves.
//
// Definitions, all over the burst's duration (its first to its last sample
// the transmitter sends, gaps between DTMF digits included), on the line
// before the box:
// - SNR: the burst's power over the noise's power within 300–3400 Hz. The
//   noise is white Gaussian over the whole line band (0–4000 Hz), scaled so
//   that its power in the DFT bins from 300 to 3400 Hz of the burst's
//   stretch gives the SNR; the burst has all its power in that band.
// - Hum: a sine whose power is humDb over the burst's power (0 dB: as
//   strong as the burst), over the whole file, at a phase from the seed.
// - Level: Plan::amplitude is the burst's peak after the twist, in sample
//   steps (down to a few steps: the box's quantization then shows).
//
// Everything random comes from LineModel::seed (the line) and Plan::seed
// (the box's own noise): the same plan and model give the same bytes.
// Functions throw what burstAt8k throws for a message spandsp cannot send,
// and std::invalid_argument for a plan or model value that is not finite
// or an offset beyond ±kMostOffset percent.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "caller_id_burst.h"

namespace cidgen {

inline constexpr double kLineRate = 8000;
inline constexpr double kMostOffset = 50;  // percent, tones and bit rate

struct LineModel {
    std::optional<double> snrDb;  // white noise on the line at this SNR; none when empty
    ToneErrors tones;             // frequency and bit-rate offsets in percent, twist in dB
    std::optional<double> humDb;  // mains hum over the burst's power; none when empty
    double humHz = 50;
    std::uint32_t seed = 1;  // the noise and the hum's phase
};

struct LineAudio {
    // The burst's channel from the file's start to (a little past) its end,
    // at kLineRate, in sample steps around 0.
    std::vector<float> samples;
    // [burstBegin, burstEnd): the burst's samples within `samples` (as far
    // as the file holds them; empty without a burst).
    std::size_t burstBegin = 0, burstEnd = 0;
    double burstPower = 0;  // over the burst's whole duration, in steps²
};

// The line of plan.channel: the plan's burst (standard, message, start,
// amplitude) as the line model makes it. With plan.withBurst false the line
// carries the noise and hum alone, at the levels the burst would have set.
LineAudio lineAudio(const Plan& plan, const LineModel& line);

// The four channels as the box sends them, `line` on plan.channel.
std::array<std::vector<std::uint8_t>, 4> channels(const Plan& plan, const LineAudio& line);

// The four channels as the recorder saves them: channels(plan, line), each
// channel after capture::msDc.
std::array<std::vector<std::uint8_t>, 4> recorded(const Plan& plan, const LineAudio& line);

}  // namespace cidgen
