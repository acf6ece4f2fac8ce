#pragma once

// The capture's rules written out the slow, obvious way, for comparison.

#include <array>
#include <cstdint>
#include <vector>

namespace capture_test {

using Bytes = std::vector<std::uint8_t>;

struct ReferenceChannels {
    std::array<Bytes, 4> channels;

    void receive(const Bytes& report) {
        for (std::size_t j = 1; j < report.size(); ++j) channels[(j - 1) % 4].push_back(report[j]);
        for (auto& channel : channels) {
            if (channel.size() > 436149) channel.erase(channel.begin(), channel.end() - 429000);
        }
    }
};

inline Bytes referenceNormalize(const Bytes& raw) {
    Bytes out = raw;
    for (std::size_t start = 0; start < raw.size(); start += 80) {
        const std::size_t end = std::min(raw.size(), start + 80);
        unsigned sum = 0;
        for (std::size_t i = start; i < end; ++i) sum += raw[i];
        const int mean = static_cast<int>(sum / (end - start));
        for (std::size_t i = start; i < end; ++i) {
            const int d = raw[i] - mean;
            if (d >= -125 && d <= 125) out[i] = static_cast<std::uint8_t>(d + 128);
        }
    }
    return out;
}

}  // namespace capture_test
