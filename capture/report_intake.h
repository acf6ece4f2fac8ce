#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "capture/channel_buffer.h"

namespace capture {

inline constexpr int kChannelCount = 4;
using Channels = std::array<ChannelBuffer, kChannelCount>;

// Takes input reports apart into the four channels.
//
// Report byte j (j >= 1) goes to channel (j - 1) mod 4; the report ID byte is
// never stored, and every report starts again at channel 0.
//
// Threads: AfterReceive runs on the device reader thread and is never called
// concurrently with itself or with a save. Channel0Length and LastReceived
// may be called from any thread; neither ever makes the reader wait.
class ReportIntake {
  public:
    ReportIntake() = default;
    ReportIntake(const ReportIntake&) = delete;
    ReportIntake& operator=(const ReportIntake&) = delete;

    // Handles one report of `received` bytes (ID byte first). Never allocates.
    void AfterReceive(const std::uint8_t* buffer, std::uint32_t received) noexcept;

    std::uint64_t Channel0Length() const noexcept { return m_channels[0].Length(); }

    // Length of the last report handled, or nothing before the first one.
    std::optional<std::uint32_t> LastReceived() const noexcept;

    Channels& channels() noexcept { return m_channels; }
    const Channels& channels() const noexcept { return m_channels; }

  private:
    Channels m_channels;
    // -1 until the first report, then its length. A lone atomic: the reader
    // only stores, readers only load, nobody waits.
    std::atomic<std::int64_t> m_lastReceived{-1};
};

}  // namespace capture
