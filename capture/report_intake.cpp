#include "capture/report_intake.h"

namespace capture {

void ReportIntake::AfterReceive(const std::uint8_t* buffer, std::uint32_t received) noexcept {
    m_lastReceived.store(received, std::memory_order_relaxed);
    if (received < 2) return;  // nothing but (at most) the report ID

    // Sample s (report byte s + 1) belongs to channel s mod 4.
    const std::uint8_t* samples = buffer + 1;
    const std::size_t count = received - 1;
    const std::size_t groups = count / 4;
    const std::size_t rest = count % 4;
    const std::size_t counts[kChannelCount] = {groups + (rest > 0), groups + (rest > 1),
                                               groups + (rest > 2), groups};

    std::uint8_t* out[kChannelCount];
    bool direct = true;
    for (std::size_t c = 0; c < kChannelCount; ++c) {
        out[c] = m_channels[c].DirectSpace(counts[c]);
        direct = direct && out[c] != nullptr;
    }
    if (!direct) {
        // The ring wraps inside this report (now and then), or the report is
        // longer than a whole window: the general path.
        for (std::size_t c = 0; c < kChannelCount; ++c)
            m_channels[c].AppendStrided(samples + c, counts[c], 4);
        return;
    }

    std::uint8_t* const out0 = out[0];
    std::uint8_t* const out1 = out[1];
    std::uint8_t* const out2 = out[2];
    std::uint8_t* const out3 = out[3];
    for (std::size_t g = 0; g < groups; ++g) {
        out0[g] = samples[4 * g];
        out1[g] = samples[4 * g + 1];
        out2[g] = samples[4 * g + 2];
        out3[g] = samples[4 * g + 3];
    }
    for (std::size_t c = 0; c < rest; ++c) out[c][groups] = samples[4 * groups + c];
    for (std::size_t c = 0; c < kChannelCount; ++c) m_channels[c].CommitAppend(counts[c]);
}

std::optional<std::uint32_t> ReportIntake::LastReceived() const noexcept {
    const std::int64_t value = m_lastReceived.load(std::memory_order_relaxed);
    if (value < 0) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace capture
