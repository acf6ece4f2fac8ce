// The report-descriptor parser on arbitrary bytes, as a device (or a broken
// one) may hand over: no read outside the bytes given (AddressSanitizer), no
// loop that does not end (libFuzzer's -timeout), and either no layout or one
// whose report length the link can act on: at least the ID byte, and small
// enough that its length and the link's buffer size cannot overflow.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/report_descriptor.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// 2^32 bits of input is the most the parser accepts for one report ID.
constexpr std::size_t kMostBytes = (std::size_t{1} << 32) / 8 + 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact copy, so a read one past the end is caught.
    const std::vector<std::uint8_t> descriptor(data, data + size);
    const auto layout = device::parseReportDescriptor(descriptor);
    if (!layout) return 0;
    FUZZ_CHECK(layout->inputReportLength >= 1, "length %zu", layout->inputReportLength);
    FUZZ_CHECK(layout->inputReportLength <= kMostBytes, "length %zu", layout->inputReportLength);

    // The answer depends on the bytes alone.
    const auto again = device::parseReportDescriptor(descriptor);
    FUZZ_CHECK(again && again->inputReportLength == layout->inputReportLength &&
                   again->numbered == layout->numbered,
               "a second parse answered differently");
    return 0;
}
