#include "tests/support/recorder_model.h"

#include <algorithm>
#include <cstdlib>

namespace reference {

namespace {
constexpr std::size_t kTrimAbove = 436149;
constexpr std::size_t kKeep = 429000;
constexpr std::size_t kBlock = 80;
}  // namespace

RecorderModel::RecorderModel() {
    for (auto& channel : m_channels) channel.reserve(kTrimAbove + 4096);
}

void RecorderModel::report(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t j = 1; j < length; ++j) m_channels[(j - 1) % 4].push_back(bytes[j]);
    for (auto& channel : m_channels) {
        if (channel.size() > kTrimAbove) {
            channel.erase(channel.begin(), channel.end() - kKeep);
            ++m_trims;
        }
    }
}

void RecorderModel::reports(const std::vector<std::uint8_t>& bytes, std::size_t reportLength) {
    for (std::size_t at = 0; at + reportLength <= bytes.size(); at += reportLength)
        report(bytes.data() + at, reportLength);
}

std::optional<SignalFiles> RecorderModel::save() {
    if (m_channels[0].empty()) return std::nullopt;
    SignalFiles files;
    for (int c = 0; c < 4; ++c) {
        files[c] = normalizeBlocks(m_channels[c]);
        m_channels[c].clear();
    }
    return files;
}

void RecorderModel::keepLast(int channel, std::size_t count) {
    Bytes& bytes = m_channels[channel];
    if (bytes.size() > count) bytes.erase(bytes.begin(), bytes.end() - count);
}

Bytes normalizeBlocks(const Bytes& raw) {
    std::vector<std::uint8_t> out(raw.size());
    for (std::size_t start = 0; start < raw.size(); start += kBlock) {
        const std::size_t n = std::min(kBlock, raw.size() - start);
        unsigned sum = 0;
        for (std::size_t k = start; k < start + n; ++k) sum += raw[k];
        const int mean = static_cast<int>(sum / n);
        for (std::size_t k = start; k < start + n; ++k) {
            const int d = raw[k] - mean;
            out[k] = std::abs(d) < 126 ? static_cast<std::uint8_t>(d + 128) : raw[k];
        }
    }
    return out;
}

}  // namespace reference
