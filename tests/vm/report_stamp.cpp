#include "tests/vm/report_stamp.h"

#include <algorithm>

namespace vmtest {
namespace {

constexpr std::size_t kSamplesPerReport = kStampedDataLength / 4;  // per channel
constexpr std::uint8_t kHigh = 255;
constexpr std::uint8_t kLow = 0;

// Data byte of sample `sample` of `channel` in one report.
constexpr std::size_t at(int channel, std::size_t sample) {
    return sample * 4 + static_cast<std::size_t>(channel);
}

}  // namespace

void stampSequence(std::uint8_t* data, std::uint16_t number) {
    for (int channel = 0; channel < 2; ++channel) {
        const unsigned byte = channel == 0 ? number & 0xFFu : number >> 8;
        for (std::size_t bit = 0; bit < kSamplesPerReport / 2; ++bit) {
            const bool one = (byte >> bit) & 1u;
            data[at(channel, 2 * bit)] = one ? kHigh : kLow;
            data[at(channel, 2 * bit + 1)] = one ? kLow : kHigh;
        }
    }
}

void primingData(std::uint8_t* data) {
    std::fill(data, data + kStampedDataLength, std::uint8_t{128});
    stampSequence(data, kPriming);
}

std::optional<std::uint16_t> readStamp(const std::uint8_t* data) {
    std::vector<std::uint8_t> channels[2];
    for (int channel = 0; channel < 2; ++channel) {
        for (std::size_t sample = 0; sample < kSamplesPerReport; ++sample)
            channels[channel].push_back(data[at(channel, sample)]);
    }
    const auto numbers = readSequence(channels[0], channels[1]);
    if (!numbers) return std::nullopt;
    return numbers->front();
}

std::optional<std::vector<std::uint16_t>> readSequence(const std::vector<std::uint8_t>& channel0,
                                                       const std::vector<std::uint8_t>& channel1) {
    if (channel0.size() != channel1.size() || channel0.size() % kSamplesPerReport != 0)
        return std::nullopt;
    std::vector<std::uint16_t> numbers;
    for (std::size_t start = 0; start < channel0.size(); start += kSamplesPerReport) {
        unsigned number = 0;
        for (int channel = 0; channel < 2; ++channel) {
            const auto& samples = channel == 0 ? channel0 : channel1;
            for (std::size_t bit = 0; bit < kSamplesPerReport / 2; ++bit) {
                const std::uint8_t first = samples[start + 2 * bit];
                const std::uint8_t second = samples[start + 2 * bit + 1];
                if (first == kHigh && second == kLow) {
                    number |= 1u << (bit + 8 * static_cast<unsigned>(channel));
                } else if (first != kLow || second != kHigh) {
                    return std::nullopt;
                }
            }
        }
        numbers.push_back(static_cast<std::uint16_t>(number));
    }
    return numbers;
}

SequenceCheck checkSequence(const std::vector<std::uint16_t>& numbers) {
    SequenceCheck check;
    std::size_t i = 0;
    while (i < numbers.size() && numbers[i] == kPriming) ++i;
    check.priming = i;
    std::uint16_t expected = 1;
    for (; i < numbers.size(); ++i, ++expected) {
        const std::uint16_t got = numbers[i];
        if (got == expected) continue;
        const std::string where = "at report " + std::to_string(i + 1) + " of the file";
        if (got == kPriming) {
            check.problem = "a priming report after report " + std::to_string(expected - 1) + " (" +
                            where + ")";
        } else if (got < expected) {
            check.problem = "report " + std::to_string(got) + " is there again after report " +
                            std::to_string(expected - 1) + " (" + where + ")";
        } else if (got == expected + 1) {
            check.problem = "report " + std::to_string(expected) + " is missing (" +
                            std::to_string(expected - 1) + " is followed by " +
                            std::to_string(got) + ", " + where + ")";
        } else {
            check.problem = "reports " + std::to_string(expected) + " to " +
                            std::to_string(got - 1) + " are missing (" + where + ")";
        }
        break;
    }
    check.last = static_cast<std::uint16_t>(expected - 1);
    if (!check.problem.empty() && i > 0) check.last = numbers[i - 1];
    return check;
}

}  // namespace vmtest
