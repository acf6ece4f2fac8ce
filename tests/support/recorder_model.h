#pragma once
// What the recorder must make of the reports it was given, worked out
// independently of its own code, the slow and obvious way:
//  - report byte j (j >= 1) goes to channel (j - 1) % 4, every report
//    starting at channel 0; the ID byte goes nowhere;
//  - after each report a channel longer than 436149 bytes keeps its newest
//    429000;
//  - a save normalizes each channel in 80-byte blocks from its start:
//    m = floor(sum / n), d = b - m, |d| < 126 gives d + 128, else b stays;
//    then the channels are empty again. Nothing is saved when channel 0 is
//    empty; a channel that is empty while channel 0 is not gives an empty file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace reference {

using Bytes = std::vector<std::uint8_t>;

using SignalFiles = std::array<Bytes, 4>;

class RecorderModel {
  public:
    RecorderModel();
    void report(const std::uint8_t* bytes, std::size_t length);
    void report(const Bytes& bytes) { report(bytes.data(), bytes.size()); }
    void reports(const std::vector<std::uint8_t>& bytes, std::size_t reportLength);

    // The four files of a successful save, or nothing when there is nothing to save.
    std::optional<SignalFiles> save();

    // What KeepLast does to one channel: only its newest `count` bytes stay
    // (all of them when it holds no more than that).
    void keepLast(int channel, std::size_t count);
    void clear(int channel) { m_channels[channel].clear(); }

    const Bytes& channel(int channel) const { return m_channels[channel]; }
    std::size_t channelLength(int channel) const { return m_channels[channel].size(); }
    int trims() const { return m_trims; }

  private:
    std::array<Bytes, 4> m_channels;
    int m_trims = 0;
};

Bytes normalizeBlocks(const Bytes& raw);

}  // namespace reference
