#pragma once
// The sample bytes a simulated device puts after the report ID: four
// interleaved channels, byte i of a report's data belonging to channel i % 4,
// every report starting again at channel 0 (as the caller-ID device does).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "scenario.h"

namespace hidsim {

class SignalSource {
  public:
    virtual ~SignalSource() = default;
    // Writes the data bytes of the next report (the bytes after the ID).
    virtual void nextReport(std::uint8_t* data, std::size_t length) = 0;
};

// Deterministic for a given seed: one sine per channel on a DC level that
// drifts slowly (a block-wise normalization flattens it), a little noise,
// and rare full-scale spikes (samples far from their block mean stay raw).
class SyntheticSignal final : public SignalSource {
  public:
    explicit SyntheticSignal(std::uint32_t seed);
    void nextReport(std::uint8_t* data, std::size_t length) override;

  private:
    std::uint32_t random();

    std::uint64_t m_rng;
    std::uint32_t m_phase[4];
    std::uint32_t m_driftPhase[4];
};

// The bytes of a file, in order, again from its start when they run out.
class FileSignal final : public SignalSource {
  public:
    explicit FileSignal(const std::vector<std::uint8_t>& bytes);
    void nextReport(std::uint8_t* data, std::size_t length) override;

  private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_pos = 0;
};

// The seed of a synthetic device's connection number `connection`: each
// connection its own stretch of the signal. Whatever else plays the device
// (the kernel test's USB gadget) takes its seed from here too.
inline std::uint32_t ConnectionSeed(std::uint32_t seed, int connection) {
    return seed + static_cast<std::uint32_t>(connection) * 7919u;
}

// The signal of the device's connection number `connection`: a synthetic
// device gives each connection its own stretch (a seed derived from both), a
// file starts from its beginning every time.
std::unique_ptr<SignalSource> makeSignalSource(const DeviceConfig& config, int connection);

}  // namespace hidsim
