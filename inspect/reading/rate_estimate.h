#pragma once
// The sample rate, from the signal alone. The device sends about 7200
// samples a second per channel, but not exactly, and the files carry no
// rate. A caller-ID burst does: an FSK burst's strongest line is its mark
// tone and the ratio of its two tones tells V.23 (1300/2100 Hz) from
// Bell 202 (1200/2200 Hz) whatever the rate; DTMF pairs fit the DTMF grid
// at one rate only.

#include <span>
#include <string>
#include <utility>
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
// FSK is recognised at rates from 6000 to 9000, DTMF from 6500 to 7900 (the
// rate may then lie outside the device's range; for DTMF a fit inside the
// range is preferred wherever one holds).
BurstTones ClassifyBurst(std::span<const float> burst);

// The same for a burst the file's start or end cut off, where the channel
// seizure that names the standard and the rate may be gone: what is left of
// a message's bits spreads its power over the band between the mark and the
// space tone, around 1700 Hz for both standards; such a burst is Fsk, with
// no rate. (Anywhere else that is too little to call caller ID.)
BurstTones ClassifyCutBurst(std::span<const float> burst);

// The rate DTMF digits imply, from where a receiver heard them ([start,
// end) samples of the high-passed channel): each digit's two tones measured
// and the grid fitted, inside the device's range where it fits there. For
// noise too strong for a burst's tones to be measured whole. 0 when they
// imply none.
double DtmfDigitsRate(std::span<const float> samples,
                      std::span<const std::pair<std::size_t, std::size_t>> digits);

struct RateEstimate {
    double hz = kDefaultRate;
    std::string method;  // "mains-hum", "fsk-tones", "dtmf-grid", "default", "given"
    // The rate DTMF tones implied when it lay outside the device's range and
    // nothing inside it was measured; 0 otherwise. CombineRates leaves hz at
    // the default then; the analysis decodes at this one first, and keeps it
    // in hz when a message decoded there.
    double implied = 0;
    int mainsHz = 0;  // with "mains-hum": 50 or 60
};

// The median of what the bursts imply within the device's range, the FSK
// ones first; else the default (with DTMF bursts outside the range, their
// median as `implied`).
RateEstimate CombineRates(const std::vector<BurstTones>& bursts);

}  // namespace inspect
