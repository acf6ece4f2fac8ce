#pragma once
// Caller-ID bursts as a device would hear them: an ETSI/Bell message sent
// with spandsp's transmitter at 8000 Hz, resampled to the device's rate and
// written as unsigned 8-bit samples with a DC offset and some noise. Used by
// the generator program and by the inspector's tests.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cidgen {

enum class Standard { V23, Bell202, Dtmf };

struct Message {
    std::string number;
    std::string name;      // FSK only
    std::string datetime;  // FSK only: "MMDDHHMM", as the exchange sends it
};

// The message as audio at 8000 Hz, 16-bit. With breakChecksum the check
// byte is sent wrong (FSK only), as a line error that hit it would leave it.
// Throws std::invalid_argument for a field spandsp cannot send.
std::vector<std::int16_t> burstAt8k(Standard standard, const Message& message,
                                    bool breakChecksum = false);

// How a transmitter's tones may be off (the line model's tone impairments).
struct ToneErrors {
    double frequencyPercent = 0;  // every tone moved by this much (DTMF: the digits' timing too)
    double bitRatePercent = 0;    // FSK: the bit rate moved by this much
    double twistDb = 0;           // FSK: space tone over mark tone; DTMF: high group over low group
    // FSK: the preamble before the message, in bits: the channel seizure's
    // alternating bits (-1: the transmitter's own, 300) and the mark run.
    int seizureBits = -1;
    int markBits = 180;
};

// The same message from a transmitter with such errors, as float audio at
// 8000 Hz; with no errors the same samples as above.
std::vector<float> burstAt8k(Standard standard, const Message& message, bool breakChecksum,
                             const ToneErrors& errors);

// What else happens on a line around a caller-ID message, each on a channel
// of its own choosing and in seconds from the file's start.
struct Ring {  // ringing voltage: a sine, seconds long
    int channel = 1;
    double start = 0, seconds = 1;
    double frequency = 25;
    double amplitude = 60;  // peak, in sample steps (beyond the rails it clips)
    // The generator's third harmonic, a share of the fundamental, and the
    // line's coupling (two first-order high-passes at this corner, Hz; 0:
    // none) as ring_coupling.h makes them; with neither, a plain sine.
    double third = 0, couplingHz = 0;
};
struct Step {  // a polarity reversal or an off-hook: the line's level jumps and stays
    int channel = 1;
    double at = 0;
    double size = 40;  // in sample steps
};
struct RingIndicator {  // ringing as an opto-coupler reports it: on/off pulses, one a ring's cycle
    int channel = 1;
    double start = 0, seconds = 1;  // the first pulse begins at start
    double frequency = 25;
    double duty = 0.5;       // of each cycle, the share that is on
    double level = 60;       // how far the pulses lift the line, in sample steps
    double edgeSeconds = 0;  // how long each edge takes (a straight slope); 0: at once
};
struct Alert {  // the dual-tone alert, 2130 + 2750 Hz
    int channel = 1;
    double start = 0, seconds = 0.1;
    double amplitude = 40;  // peak of the sum, in sample steps
};

// One whole recording of the four channels at `rate` samples a second.
struct Plan {
    double rate = 7200;
    double seconds = 3;
    int channel = 1;          // the one that carries the burst
    double burstStart = 0.5;  // seconds; before 0 the file starts inside the burst
    bool withBurst = true;
    Standard standard = Standard::V23;
    Message message;
    bool breakChecksum = false;
    double amplitude = 50;       // peak of the burst, in sample steps
    double dcOffset = 20;        // added to 128 on every channel
    double noise = 1.5;          // standard deviation, in sample steps
    bool ringOnChannel0 = true;  // a 25 Hz ring on channel 0 before the burst
    std::vector<Ring> rings;
    std::vector<Step> steps;
    std::vector<Alert> alerts;
    std::vector<RingIndicator> ringIndicators;
    std::uint32_t seed = 1;
    // The same burst again from these starts (seconds): another call's
    // message (channels(plan) only; the line model's audio carries one).
    std::vector<double> moreBursts;
};

std::array<std::vector<std::uint8_t>, 4> channels(const Plan& plan);

// The same recording with `lineAtRate` on the plan's channel in place of the
// plan's own burst: the line's audio at plan.rate, in sample steps around
// the channel's level, from the file's start (line_model.h makes it).
std::array<std::vector<std::uint8_t>, 4> channelsWithLine(const Plan& plan,
                                                          std::span<const float> lineAtRate);

// The simulator's signal file: byte i belongs to channel i mod 4.
std::vector<std::uint8_t> interleave(const std::array<std::vector<std::uint8_t>, 4>& channels);

// 8000 Hz audio resampled to `rate` (libsamplerate, best quality).
std::vector<float> resample(const std::vector<std::int16_t>& at8k, double rate);
// Audio at `from` samples a second resampled to `to`, the same way; empty
// for a rate that is not above 0.
std::vector<float> resample(const std::vector<float>& in, double from, double to);

}  // namespace cidgen
