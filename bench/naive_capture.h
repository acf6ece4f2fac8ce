#pragma once

// A reference for the benchmarks only: the capture taken literally, one
// stream call per byte into growable buffers. Never used by the recorder.

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace bench {

// A growable in-memory byte stream with a position, freeing its memory on Clear.
class NaiveStream {
  public:
    void Write(const std::uint8_t* bytes, std::size_t count);
    std::size_t Read(std::uint8_t* bytes, std::size_t count);
    void Clear();
    void SetPosition(std::size_t position) { m_position = position; }
    std::size_t Position() const { return m_position; }
    std::size_t Size() const { return m_data.size(); }
    const std::vector<std::uint8_t>& Data() const { return m_data; }

  private:
    std::vector<std::uint8_t> m_data;
    std::size_t m_position = 0;
};

class NaiveCapture {
  public:
    void AfterReceive(const std::uint8_t* buffer, std::uint32_t received);
    std::array<NaiveStream, 4>& channels() { return m_channels; }

  private:
    std::array<NaiveStream, 4> m_channels;
    NaiveStream m_staging;
};

void NaiveKeepLast(NaiveStream& stream, std::size_t count);
void NaiveMsDc(NaiveStream& stream);
// Normalizes the four channels in place and writes them to the signal files.
void NaiveSave(std::array<NaiveStream, 4>& channels, const std::filesystem::path& directory);

}  // namespace bench
