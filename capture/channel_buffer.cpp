#include "capture/channel_buffer.h"

#include <algorithm>

namespace capture {

ChannelBuffer::ChannelBuffer() : m_storage(std::make_unique<std::uint8_t[]>(kCapacity)) {}

std::array<std::span<const std::uint8_t>, 2> ChannelBuffer::Pieces() const noexcept {
    const std::size_t first = std::min(m_length, kCapacity - m_head);
    return {std::span<const std::uint8_t>(m_storage.get() + m_head, first),
            std::span<const std::uint8_t>(m_storage.get(), m_length - first)};
}

std::vector<std::uint8_t> ChannelBuffer::ToVector() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(m_length);
    for (const auto piece : Pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

void ChannelBuffer::Clear() noexcept {
    m_head = 0;
    m_length = 0;
    publish();
}

void ChannelBuffer::KeepLast(std::size_t count) noexcept {
    dropOldest(count);
    publish();
}

void ChannelBuffer::AppendStrided(const std::uint8_t* source, std::size_t count,
                                  std::size_t stride) noexcept {
    if (m_length + count > kTrimThreshold) {
        // The trim after this append keeps the newest kKeptLength bytes of the
        // old bytes followed by the new ones: drop the rest before copying.
        if (count >= kKeptLength) {
            source += (count - kKeptLength) * stride;
            count = kKeptLength;
            dropOldest(0);
        } else {
            dropOldest(kKeptLength - count);
        }
    }
    std::uint8_t* const ring = m_storage.get();
    std::size_t at = (m_head + m_length) & kMask;
    for (std::size_t i = 0; i < count; ++i) {
        ring[at] = source[i * stride];
        at = (at + 1) & kMask;
    }
    CommitAppend(count);
}

}  // namespace capture
