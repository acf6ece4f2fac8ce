#pragma once
// The number a gadget box writes into each report, so that a report lost or
// doubled on its way into the signal files can be named from the files
// alone.
//
// Channels 0 and 1 (data bytes 4k and 4k + 1) carry it, 16 samples of each
// per report of 64 data bytes: sample pair k of channel 0 is bit k, of
// channel 1 bit 8 + k, (255, 0) for a 1 and (0, 255) for a 0. Every report
// then adds 8 x 255 to each of the two channels, so every block of whole
// reports averages 127.5: the recorder's block normalization (mean 127, a
// sample 126 or more away from it stays as it is) leaves both channels as
// they were sent. Channels 2 and 3 carry the simulator's synthetic signal.
//
// Number 0 marks the priming reports a box sends until the recorder has read
// one: the kernel drops what arrives in the first 50 ms after a hidraw node
// is opened, so the numbered reports start only once reports get through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vmtest {

inline constexpr std::uint16_t kPriming = 0;
inline constexpr std::size_t kStampedDataLength = 64;

// Writes the number into the data bytes of one report (the bytes after the
// ID byte; kStampedDataLength of them).
void stampSequence(std::uint8_t* data, std::uint16_t number);

// A priming report's data bytes: the number 0, channels 2 and 3 at 128.
void primingData(std::uint8_t* data);

// The number in one report's data bytes as sent, or nothing when they hold none.
std::optional<std::uint16_t> readStamp(const std::uint8_t* data);

// The numbers of the reports in two saved channels (whole reports of 16
// samples each), or nothing when a report's samples are not a valid code.
std::optional<std::vector<std::uint16_t>> readSequence(const std::vector<std::uint8_t>& channel0,
                                                       const std::vector<std::uint8_t>& channel1);

// The recorded numbers must be kPriming any number of times, then 1, 2, ...
struct SequenceCheck {
    std::size_t priming = 0;  // leading priming reports
    std::uint16_t last = 0;   // the last numbered report, 0 when there is none
    std::string problem;      // empty when the numbers run as they should
};

// Names the first report lost, doubled or out of place.
SequenceCheck checkSequence(const std::vector<std::uint16_t>& numbers);

}  // namespace vmtest
