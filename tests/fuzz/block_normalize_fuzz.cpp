// msDc on arbitrary samples against the block rule written out plainly in
// the tests' reference model: same length, the same bytes, and no read or
// write outside the samples given.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/block_normalize.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/recorder_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const reference::Bytes raw(data, data + size);
    std::vector<std::uint8_t> samples = raw;  // exactly sized: AddressSanitizer sees its ends
    capture::msDc(samples);
    const reference::Bytes expected = reference::normalizeBlocks(raw);
    FUZZ_CHECK(samples.size() == expected.size(), "%zu bytes, expected %zu", samples.size(),
               expected.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        FUZZ_CHECK(samples[i] == expected[i], "byte %zu (block %zu) is %u, expected %u", i,
                   i / capture::kNormalizeBlock, samples[i], expected[i]);
    }
    return 0;
}
