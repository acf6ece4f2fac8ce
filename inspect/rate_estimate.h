#pragma once
// The sample rate, from the signal alone. The device sends about 7200
// samples a second per channel, but not exactly, and the files carry no
// rate. A caller-ID burst does: an FSK burst's strongest line is its mark
// tone and the ratio of its two tones tells V.23 (1300/2100 Hz) from
// Bell 202 (1200/2200 Hz) whatever the rate; DTMF pairs fit the DTMF grid
// at one rate only.

#include <span>
#include <string>
#include <vector>

namespace inspect {

// Fsk: FSK caller ID of either standard, too little of it left to tell which.
enum class BurstKind { Unknown, V23, Bell202, Dtmf, Fsk };
const char* StandardName(BurstKind kind);  // "V.23", "Bell 202", "DTMF", "FSK", ""

inline constexpr double kDefaultRate = 7200;
// The rates a device streams at: 7200 ± 4 %. A burst whose tones imply a
// rate outside them is a misfit for the rate estimate.
inline constexpr double kDeviceMinRate = 6900, kDeviceMaxRate = 7500;

struct BurstTones {
    BurstKind kind = BurstKind::Unknown;
    double rate = 0;  // the rate these tones imply; 0 when they imply none
};

// A burst's kind and the rate its tones imply, from the high-passed samples.
// FSK is recognised at rates from 6000 to 9000 (its rate may then lie outside
// the device's range), DTMF only within the device's range.
BurstTones ClassifyBurst(std::span<const float> burst);

// The same for a burst the file's start or end cut off, where the channel
// seizure that names the standard and the rate may be gone: what is left of
// a message's bits spreads its power over the band between the mark and the
// space tone, around 1700 Hz for both standards; such a burst is Fsk, with
// no rate. (Anywhere else that is too little to call caller ID.)
BurstTones ClassifyCutBurst(std::span<const float> burst);

struct RateEstimate {
    double hz = kDefaultRate;
    std::string method;  // "fsk-tones", "dtmf-grid", "default", "given"
};

// The median of what the bursts imply, the FSK ones first; else the default.
RateEstimate CombineRates(const std::vector<BurstTones>& bursts);

}  // namespace inspect
