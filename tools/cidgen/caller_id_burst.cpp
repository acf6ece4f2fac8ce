#include "caller_id_burst.h"

#include <samplerate.h>
// The transmitter's state is opened up to break a message's check byte.
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>

#include "ring_coupling.h"

namespace cidgen {
namespace {

struct TxDeleter {
    void operator()(adsi_tx_state_t* s) const { adsi_tx_free(s); }
};

int spandspStandard(Standard s) {
    switch (s) {
        case Standard::V23:
            return ADSI_STANDARD_CLIP;
        case Standard::Bell202:
            return ADSI_STANDARD_CLASS;
        case Standard::Dtmf:
            return ADSI_STANDARD_CLIP_DTMF;
    }
    return ADSI_STANDARD_CLIP;
}

// spandsp 0.0.6 puts a stray escape byte into a field of exactly 16 bytes.
void checkField(const std::string& field, const char* what) {
    if (field.size() == 16)
        throw std::invalid_argument(std::string(what) + " of exactly 16 bytes cannot be sent");
    if (field.size() > 60) throw std::invalid_argument(std::string(what) + " too long");
}

int addField(adsi_tx_state_t* tx, std::uint8_t* msg, int len, int type, const std::string& body) {
    return adsi_add_field(tx, msg, len, static_cast<std::uint8_t>(type),
                          reinterpret_cast<const std::uint8_t*>(body.data()),
                          static_cast<int>(body.size()));
}

// A transmitter with the message queued, ready to send.
std::unique_ptr<adsi_tx_state_t, TxDeleter> queued(Standard standard, const Message& message,
                                                   bool breakChecksum, int seizureBits = -1,
                                                   int markBits = 180) {
    std::unique_ptr<adsi_tx_state_t, TxDeleter> tx(
        adsi_tx_init(nullptr, spandspStandard(standard)));
    if (!tx) throw std::runtime_error("spandsp: no ADSI transmitter");
    checkField(message.number, "a number");
    checkField(message.name, "a name");
    checkField(message.datetime, "a date");

    std::uint8_t msg[256];
    int len = 0;
    if (standard == Standard::Dtmf) {
        len = adsi_add_field(tx.get(), msg, -1, 0, nullptr, 0);
        len = addField(tx.get(), msg, len, CLIP_DTMF_C_CALLER_NUMBER, message.number);
        // The receiver hands a number over only once its end is signalled.
        if (len > 0) msg[len++] = CLIP_DTMF_C_TERMINATED;
    } else {
        // The exchange starts with a long run of mark bits; spandsp's default
        // is shorter than a real exchange sends.
        adsi_tx_set_preamble(tx.get(), seizureBits, markBits, -1, -1);
        const bool clip = standard == Standard::V23;
        len = adsi_add_field(tx.get(), msg, -1,
                             clip ? int{CLIP_MDMF_CALLERID} : int{CLASS_MDMF_CALLERID}, nullptr, 0);
        if (!message.datetime.empty())
            len = addField(tx.get(), msg, len, clip ? int{CLIP_DATETIME} : int{MCLASS_DATETIME},
                           message.datetime);
        if (!message.number.empty())
            len = addField(tx.get(), msg, len,
                           clip ? int{CLIP_CALLER_NUMBER} : int{MCLASS_CALLER_NUMBER},
                           message.number);
        if (!message.name.empty())
            len = addField(tx.get(), msg, len,
                           clip ? int{CLIP_CALLER_NAME} : int{MCLASS_CALLER_NAME}, message.name);
    }
    if (len <= 0 || adsi_tx_put_message(tx.get(), msg, len) < 0)
        throw std::invalid_argument("spandsp refused the message");
    if (breakChecksum && standard != Standard::Dtmf) {
        // The transmitter appends the check byte itself; only its state
        // holds it once the message is queued.
        tx->msg[tx->msg_len - 1] ^= 0x5A;
    }
    return tx;
}

}  // namespace

std::vector<std::int16_t> burstAt8k(Standard standard, const Message& message, bool breakChecksum) {
    const auto tx = queued(standard, message, breakChecksum);
    std::vector<std::int16_t> out;
    std::int16_t block[160];
    for (;;) {
        const int n = adsi_tx(tx.get(), block, 160);
        if (n <= 0) break;
        out.insert(out.end(), block, block + n);
        if (out.size() > 8000 * 10) break;  // a transmitter that never ends
    }
    return out;
}

std::vector<float> burstAt8k(Standard standard, const Message& message, bool breakChecksum,
                             const ToneErrors& errors) {
    const auto tx = queued(standard, message, breakChecksum, errors.seizureBits, errors.markBits);
    const double factor = 1 + errors.frequencyPercent / 100;
    const double twist = std::pow(10.0, errors.twistDb / 20);
    float spaceGain = 1;
    if (standard == Standard::Dtmf) {
        // The levels are read as each digit starts; the tone tables are
        // shared by every transmitter, so the frequencies move below.
        tx->dtmftx.high_level = static_cast<float>(tx->dtmftx.high_level * twist);
    } else {
        // spandsp's modulator: phase_rates[0] sends a 0 (space), [1] a 1
        // (mark), each a phase step a sample; baud_rate in hundredths.
        for (auto& r : tx->fsktx.phase_rates)
            r = static_cast<std::int32_t>(std::llround(r * factor));
        tx->fsktx.baud_rate =
            static_cast<int>(std::lround(tx->fsktx.baud_rate * (1 + errors.bitRatePercent / 100)));
        spaceGain = static_cast<float>(twist);
    }
    // One sample at a time, so that each is known to be the mark's or the
    // space's (the same samples as in blocks: the transmitter keeps no
    // block state).
    std::vector<float> out;
    for (;;) {
        std::int16_t sample = 0;
        if (adsi_tx(tx.get(), &sample, 1) <= 0) break;
        const bool space =
            standard != Standard::Dtmf && tx->fsktx.current_phase_rate == tx->fsktx.phase_rates[0];
        out.push_back(space ? sample * spaceGain : float(sample));
        if (out.size() > 8000 * 10) break;  // a transmitter that never ends
    }
    // DTMF's tones move as a whole: the audio played faster by the factor.
    if (standard == Standard::Dtmf && factor != 1) out = resample(out, 8000 * factor, 8000);
    return out;
}

// The generator resamples on its own, at libsamplerate's best quality,
// rather than through the inspector it feeds: a fault in the inspector's
// conversion must not be cancelled out by the same fault here.
std::vector<float> resample(const std::vector<std::int16_t>& at8k, double rate) {
    return resample(std::vector<float>(at8k.begin(), at8k.end()), 8000, rate);
}

std::vector<float> resample(const std::vector<float>& in, double from, double to) {
    if (in.empty() || from <= 0 || to <= 0) return {};
    const double ratio = to / from;
    std::vector<float> out(static_cast<std::size_t>(std::ceil(in.size() * ratio)) + 64);
    SRC_DATA data{};
    data.data_in = in.data();
    data.input_frames = static_cast<long>(in.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int err = src_simple(&data, SRC_SINC_BEST_QUALITY, 1))
        throw std::runtime_error(std::string("libsamplerate: ") + src_strerror(err));
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

namespace {

// The four channels, the burst's channel's line put on by `addBurst`.
template <typename AddBurst>
std::array<std::vector<std::uint8_t>, 4> channelsWith(const Plan& plan, AddBurst addBurst) {
    const auto total = static_cast<std::size_t>(plan.seconds * plan.rate);
    std::mt19937 random(plan.seed);
    std::normal_distribution<double> noise(0.0, plan.noise);
    std::array<std::vector<double>, 4> level;
    for (auto& c : level) c.assign(total, 128.0 + plan.dcOffset);

    if (plan.ringOnChannel0 && plan.channel != 0) {
        // A ring before the burst, as the line rings before the exchange sends.
        const auto end = static_cast<std::size_t>(std::min(plan.burstStart, 0.4) * plan.rate);
        for (std::size_t i = 0; i < std::min(end, total); ++i)
            level[0][i] += 30 * std::sin(2 * std::numbers::pi * 25 * i / plan.rate);
    }
    // Index of second t, clamped to the file.
    const auto at = [&](double t) {
        return static_cast<std::size_t>(std::clamp(t * plan.rate, 0.0, double(total)));
    };
    for (const auto& r : plan.rings) {
        const double phase0 = r.start * plan.rate;
        const bool plain = r.third == 0 && r.couplingHz == 0;
        for (std::size_t i = at(r.start); i < at(r.start + r.seconds); ++i)
            level[r.channel][i] +=
                plain ? r.amplitude *
                            std::sin(2 * std::numbers::pi * r.frequency * (i - phase0) / plan.rate)
                      : CoupledRing(r, (i - phase0) / plan.rate);
    }
    for (const auto& r : plan.ringIndicators) {
        const double phase0 = r.start * plan.rate;
        for (std::size_t i = at(r.start); i < at(r.start + r.seconds); ++i) {
            const double cycles = r.frequency * (i - phase0) / plan.rate;
            const double phase = cycles - std::floor(cycles);
            if (r.edgeSeconds <= 0) {
                if (phase < r.duty) level[r.channel][i] += r.level;
                continue;
            }
            // Up over the edge's time from the cycle's start, down from the pulse's end.
            const double t = phase / r.frequency, on = r.duty / r.frequency;
            const double v = std::min(t, on + r.edgeSeconds - t) / r.edgeSeconds;
            level[r.channel][i] += r.level * std::clamp(v, 0.0, 1.0);
        }
    }
    for (const auto& s : plan.steps)
        for (std::size_t i = at(s.at); i < total; ++i) level[s.channel][i] += s.size;
    for (const auto& a : plan.alerts) {
        for (std::size_t i = at(a.start); i < at(a.start + a.seconds); ++i) {
            const double t = i / plan.rate;
            level[a.channel][i] += a.amplitude / 2 *
                                   (std::sin(2 * std::numbers::pi * 2130 * t) +
                                    std::sin(2 * std::numbers::pi * 2750 * t));
        }
    }
    addBurst(level[plan.channel], total);
    std::array<std::vector<std::uint8_t>, 4> out;
    for (int c = 0; c < 4; ++c) {
        out[c].resize(total);
        for (std::size_t i = 0; i < total; ++i)
            out[c][i] = static_cast<std::uint8_t>(
                std::clamp(std::lround(level[c][i] + noise(random)), 0L, 255L));
    }
    return out;
}

}  // namespace

std::array<std::vector<std::uint8_t>, 4> channels(const Plan& plan) {
    return channelsWith(plan, [&](std::vector<double>& level, std::size_t total) {
        if (!plan.withBurst) return;
        const auto audio =
            resample(burstAt8k(plan.standard, plan.message, plan.breakChecksum), plan.rate);
        float peak = 1;
        for (float v : audio) peak = std::max(peak, std::abs(v));
        std::vector<double> starts{plan.burstStart};
        starts.insert(starts.end(), plan.moreBursts.begin(), plan.moreBursts.end());
        for (const double at : starts) {
            // Signed: a burst that began before the file leaves only its tail in it.
            const auto start = static_cast<long long>(std::floor(at * plan.rate));
            for (std::size_t k = 0; k < audio.size(); ++k) {
                const long long i = start + static_cast<long long>(k);
                if (i < 0) continue;
                if (i >= static_cast<long long>(total)) break;
                level[static_cast<std::size_t>(i)] += plan.amplitude * audio[k] / peak;
            }
        }
    });
}

std::array<std::vector<std::uint8_t>, 4> channelsWithLine(const Plan& plan,
                                                          std::span<const float> lineAtRate) {
    return channelsWith(plan, [&](std::vector<double>& level, std::size_t total) {
        for (std::size_t i = 0; i < std::min(total, lineAtRate.size()); ++i)
            level[i] += lineAtRate[i];
    });
}

std::vector<std::uint8_t> interleave(const std::array<std::vector<std::uint8_t>, 4>& channels) {
    std::size_t n = channels[0].size();
    for (const auto& c : channels) n = std::min(n, c.size());
    std::vector<std::uint8_t> out(4 * n);
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) out[4 * i + c] = channels[c][i];
    return out;
}

}  // namespace cidgen
