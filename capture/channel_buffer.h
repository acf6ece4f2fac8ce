#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace capture {

// One channel of samples: unsigned 8-bit values in arrival order, kept to
// roughly the last minute by the rolling-window rule (a channel longer than
// kTrimThreshold keeps its newest kKeptLength bytes).
//
// The bytes live in a ring allocated once, in the constructor: appending never
// allocates and a trim only moves the start, so no report ever waits for
// bytes to be copied around.
//
// Threads: one writer at a time (append, trim, clear, reading the bytes).
// Length() may be called from any thread at any time and is read whole.
class ChannelBuffer {
  public:
    static constexpr std::size_t kTrimThreshold = 436149;  // longer than this is trimmed
    static constexpr std::size_t kKeptLength = 429000;     // newest bytes a trim keeps

    ChannelBuffer();
    ChannelBuffer(const ChannelBuffer&) = delete;
    ChannelBuffer& operator=(const ChannelBuffer&) = delete;

    // Number of bytes held; safe from any thread.
    std::uint64_t Length() const noexcept {
        return m_publishedLength.load(std::memory_order_acquire);
    }

    // The bytes held, oldest first, in at most two pieces (the ring may wrap).
    // Valid until the next change by the writer.
    std::array<std::span<const std::uint8_t>, 2> Pieces() const noexcept;
    std::vector<std::uint8_t> ToVector() const;

    void Clear() noexcept;

    // Keeps only the last `count` bytes; nothing happens when the buffer is not
    // longer than that. Appending continues after the kept bytes.
    void KeepLast(std::size_t count) noexcept;

    // Appends `count` samples read from `source` every `stride` bytes, then
    // applies the rolling-window rule. The result is exactly that of
    // appending all of them and trimming once afterwards, but the buffer
    // never holds more than kTrimThreshold bytes on the way.
    void AppendStrided(const std::uint8_t* source, std::size_t count, std::size_t stride) noexcept;

    // The fast path of an append, for a caller that fills several channels in
    // one pass: applies the rolling-window rule for `count` new samples and
    // returns where to write all of them, or null when they do not lie in one
    // piece (then use AppendStrided, which is still correct after this call).
    // CommitAppend(count) makes the written samples part of the buffer.
    std::uint8_t* DirectSpace(std::size_t count) noexcept {
        if (count > kKeptLength) return nullptr;
        if (m_length + count > kTrimThreshold) dropOldest(kKeptLength - count);
        const std::size_t tail = (m_head + m_length) & kMask;
        if (tail + count > kCapacity) return nullptr;
        return m_storage.get() + tail;
    }
    void CommitAppend(std::size_t count) noexcept {
        m_length += count;
        publish();
    }

  private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 19;  // >= kTrimThreshold
    static constexpr std::size_t kMask = kCapacity - 1;
    static_assert(kCapacity >= kTrimThreshold);

    // Keeps the newest `keep` bytes without publishing the length: an append
    // in progress publishes once, when it is complete.
    void dropOldest(std::size_t keep) noexcept {
        if (m_length <= keep) return;
        m_head = (m_head + (m_length - keep)) & kMask;
        m_length = keep;
    }
    void publish() noexcept { m_publishedLength.store(m_length, std::memory_order_release); }

    std::unique_ptr<std::uint8_t[]> m_storage;
    std::size_t m_head = 0;                           // ring index of the oldest byte
    std::size_t m_length = 0;                         // bytes held, written by the writer only
    std::atomic<std::uint64_t> m_publishedLength{0};  // m_length as other threads see it
};

}  // namespace capture
