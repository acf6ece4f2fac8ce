#include "signal_source.h"

#include <array>
#include <cmath>
#include <numbers>

namespace hidsim {

namespace {

constexpr int kTableBits = 12;
const std::array<float, 1 << kTableBits>& sineTable() {
    static const auto table = [] {
        std::array<float, 1 << kTableBits> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = static_cast<float>(
                std::sin(2 * std::numbers::pi * static_cast<double>(i) / t.size()));
        return t;
    }();
    return table;
}

float sine(std::uint32_t phase) { return sineTable()[phase >> (32 - kTableBits)]; }

// At the device's ~450 reports/s each channel gets ~7200 samples/s.
constexpr double kSampleRate = 7200;
constexpr std::uint32_t phaseStep(double hz) {
    return static_cast<std::uint32_t>(hz / kSampleRate * 4294967296.0);
}
constexpr std::uint32_t kToneStep[4] = {phaseStep(50), phaseStep(120), phaseStep(350),
                                        phaseStep(1000)};
constexpr float kToneAmplitude[4] = {55, 40, 25, 15};
// Drift periods of 3 to 6 seconds, 50 levels up and down.
constexpr std::uint32_t kDriftStep[4] = {phaseStep(1.0 / 3), phaseStep(1.0 / 4), phaseStep(1.0 / 5),
                                         phaseStep(1.0 / 6)};
constexpr float kDriftAmplitude = 50;

}  // namespace

SyntheticSignal::SyntheticSignal(std::uint32_t seed) : m_rng(0x9E3779B97F4A7C15ULL ^ seed) {
    for (int c = 0; c < 4; ++c) {
        m_phase[c] = random();
        m_driftPhase[c] = random();
    }
}

std::uint32_t SyntheticSignal::random() {
    // xorshift64*: fast and the same on every machine.
    m_rng ^= m_rng >> 12;
    m_rng ^= m_rng << 25;
    m_rng ^= m_rng >> 27;
    return static_cast<std::uint32_t>((m_rng * 0x2545F4914F6CDD1DULL) >> 32);
}

void SyntheticSignal::nextReport(std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t c = i % 4;
        const std::uint32_t r = random();
        float v = 128 + kDriftAmplitude * sine(m_driftPhase[c]) +
                  kToneAmplitude[c] * sine(m_phase[c]) +
                  static_cast<float>(static_cast<int>(r & 7) - 4);
        if ((r >> 8) % 1500 == 0) v = (r >> 24) & 1 ? 255 : 0;
        m_phase[c] += kToneStep[c];
        m_driftPhase[c] += kDriftStep[c];
        data[i] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

FileSignal::FileSignal(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

void FileSignal::nextReport(std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = m_bytes[m_pos];
        if (++m_pos == m_bytes.size()) m_pos = 0;
    }
}

std::unique_ptr<SignalSource> makeSignalSource(const DeviceConfig& config, int connection) {
    if (config.signal == SignalKind::File) return std::make_unique<FileSignal>(config.signalBytes);
    return std::make_unique<SyntheticSignal>(ConnectionSeed(config.seed, connection));
}

}  // namespace hidsim
