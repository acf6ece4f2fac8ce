// The inspector's reader on four files of arbitrary bytes and lengths: it
// answers a set of four equal channels holding the files' bytes, or an error
// that names a file, and reads nothing outside the bytes given.
//
// Input: three bytes that cut the rest into four files, then their bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "inspect/reading/signal_set.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::span<const std::uint8_t> rest(data + 3, size - 3);
    // Cut points from the first three bytes, in order, within the rest.
    std::array<std::size_t, 5> cuts{0, 0, 0, 0, rest.size()};
    for (int i = 0; i < 3; ++i) cuts[i + 1] = rest.size() * data[i] / 255;
    for (int i = 1; i < 4; ++i) cuts[i] = std::max(cuts[i], cuts[i - 1]);

    // Exactly sized copies: AddressSanitizer sees their ends.
    std::array<std::vector<std::uint8_t>, inspect::kChannels> files;
    std::array<std::span<const std::uint8_t>, inspect::kChannels> spans;
    std::array<std::string, inspect::kChannels> names;
    for (int c = 0; c < inspect::kChannels; ++c) {
        files[c].assign(rest.begin() + cuts[c], rest.begin() + cuts[c + 1]);
        spans[c] = files[c];
        names[c] = "sinyal" + std::to_string(c) + ".dat";
    }

    const auto read = inspect::ReadSignalSet(spans, names);
    if (const auto* error = std::get_if<inspect::InputError>(&read)) {
        bool named = false;
        for (const std::string& name : names)
            named = named || error->message.find(name) != std::string::npos;
        FUZZ_CHECK(named, "an error that names no file: %s", error->message.c_str());
        return 0;
    }
    const auto& set = std::get<inspect::SignalSet>(read);
    for (int c = 0; c < inspect::kChannels; ++c) {
        FUZZ_CHECK(set.channels[c].size() == set.samples(), "channel %d has %zu samples, not %zu",
                   c, set.channels[c].size(), set.samples());
        FUZZ_CHECK(set.channels[c] == files[c], "channel %d differs from its file", c);
    }
    return 0;
}
