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

enum class BurstKind { Unknown, V23, Bell202, Dtmf };
const char* StandardName(BurstKind kind);  // "V.23", "Bell 202", "DTMF", ""

inline constexpr double kDefaultRate = 7200;

struct BurstTones {
    BurstKind kind = BurstKind::Unknown;
    double rate = 0;  // the rate these tones imply; 0 when they imply none
};

// A burst's kind and the rate its tones imply, from the high-passed samples.
BurstTones ClassifyBurst(std::span<const float> burst);

struct RateEstimate {
    double hz = kDefaultRate;
    std::string method;  // "fsk-tones", "dtmf-grid", "default", "given"
};

// The median of what the bursts imply, the FSK ones first; else the default.
RateEstimate CombineRates(const std::vector<BurstTones>& bursts);

}  // namespace inspect
