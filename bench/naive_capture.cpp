#include "naive_capture.h"

#include <cstring>
#include <fstream>

namespace bench {

// Out of line on purpose: the reference makes one real call per byte.
__attribute__((noinline)) void NaiveStream::Write(const std::uint8_t* bytes, std::size_t count) {
    if (m_position + count > m_data.size()) m_data.resize(m_position + count);
    std::memcpy(m_data.data() + m_position, bytes, count);
    m_position += count;
}

__attribute__((noinline)) std::size_t NaiveStream::Read(std::uint8_t* bytes, std::size_t count) {
    const std::size_t n =
        m_position < m_data.size() ? std::min(count, m_data.size() - m_position) : 0;
    std::memcpy(bytes, m_data.data() + m_position, n);
    m_position += n;
    return n;
}

void NaiveStream::Clear() {
    std::vector<std::uint8_t>().swap(m_data);
    m_position = 0;
}

void NaiveKeepLast(NaiveStream& stream, std::size_t count) {
    if (stream.Size() <= count) return;
    NaiveStream temporary;
    stream.SetPosition(stream.Size() - count);
    std::vector<std::uint8_t> chunk(count);
    stream.Read(chunk.data(), count);
    temporary.Write(chunk.data(), count);
    stream.Clear();
    stream.Write(temporary.Data().data(), count);
}

void NaiveCapture::AfterReceive(const std::uint8_t* buffer, std::uint32_t received) {
    m_staging.Write(buffer, received);
    m_staging.SetPosition(1);
    std::uint8_t byte = 0;
    while (m_staging.Position() < m_staging.Size()) {
        for (auto& channel : m_channels) {
            if (m_staging.Position() < m_staging.Size()) {
                m_staging.Read(&byte, 1);
                channel.Write(&byte, 1);
            }
        }
    }
    m_staging.Clear();
    for (auto& channel : m_channels) {
        if (channel.Size() > 436149) NaiveKeepLast(channel, 429000);
    }
}

void NaiveMsDc(NaiveStream& stream) {
    NaiveStream temporary;
    stream.SetPosition(0);
    std::uint8_t block[80];
    while (stream.Position() < stream.Size()) {
        std::size_t n = 0;
        unsigned sum = 0;
        while (n < 80 && stream.Position() < stream.Size()) {
            stream.Read(&block[n], 1);
            sum += block[n++];
        }
        const int mean = static_cast<int>(sum / n);
        for (std::size_t i = 0; i < n; ++i) {
            const int d = block[i] - mean;
            const std::uint8_t out =
                (d > -126 && d < 126) ? static_cast<std::uint8_t>(d + 128) : block[i];
            temporary.Write(&out, 1);
        }
    }
    stream.Clear();
    stream.Write(temporary.Data().data(), temporary.Size());
    stream.SetPosition(0);
}

void NaiveSave(std::array<NaiveStream, 4>& channels, const std::filesystem::path& directory) {
    if (channels[0].Size() == 0) return;
    for (auto& channel : channels) NaiveMsDc(channel);
    for (std::size_t n = 0; n < channels.size(); ++n) {
        std::ofstream file(directory / ("sinyal" + std::to_string(n) + ".dat"),
                           std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(channels[n].Data().data()),
                   static_cast<std::streamsize>(channels[n].Size()));
    }
}

}  // namespace bench
