// The report intake and its channel buffers against the tests' reference
// model, byte for byte. The input is a program of steps:
//   - one report of any length from 0 to the link's maximum, its bytes taken
//     from the input (the rest zero, as the link zero-fills);
//   - a burst of up to 1024 reports of one length (most bursts short),
//     pseudo-random bytes from a seed in the input: enough to reach the
//     rolling-window trim and to wrap the ring the buffers keep their bytes in;
//   - KeepLast on one channel, with any count or one close to its length;
//   - clearing one channel, or all four (what a save does).
// After every step each channel's length must match the model's (and the
// last report's length the intake shows); before a step that drops bytes and
// at the end, the bytes themselves (when any step came since they were last
// compared).

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/report_intake.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/recorder_model.h"

namespace {

// The longest report the device link hands over, ID byte included.
constexpr std::uint32_t kLongestReport = 4097;
// Report bytes one input may feed in: enough for the ring to wrap (a channel
// gets a quarter of them), few enough that an input takes milliseconds,
// though each trim of the model moves its 429000 bytes.
constexpr std::size_t kBytesPerInput = std::size_t{3} << 20;

enum class Step { Report, Burst, KeepLast, ClearOne, ClearAll, kMaxValue = ClearAll };

// Reused across inputs (each of them starts with every channel cleared),
// because the intake and the model are large to create.
capture::ReportIntake& intake() {
    static auto* instance = new capture::ReportIntake;
    return *instance;
}
reference::RecorderModel& model() {
    static auto* instance = new reference::RecorderModel;
    return *instance;
}

void checkLengths() {
    for (int c = 0; c < capture::kChannelCount; ++c) {
        const capture::ChannelBuffer& channel = intake().channels()[c];
        const auto pieces = channel.Pieces();
        FUZZ_CHECK(channel.Length() == model().channelLength(c), "channel %d holds %llu, model %zu",
                   c, static_cast<unsigned long long>(channel.Length()), model().channelLength(c));
        FUZZ_CHECK(pieces[0].size() + pieces[1].size() == channel.Length(),
                   "channel %d: pieces of %zu and %zu bytes for a length of %llu", c,
                   pieces[0].size(), pieces[1].size(),
                   static_cast<unsigned long long>(channel.Length()));
    }
    FUZZ_CHECK(intake().Channel0Length() == model().channelLength(0), "channel 0 length shown");
}

// Whether anything changed since the bytes were last compared: comparing
// megabytes before each of many steps would take most of the time.
bool g_changed = false;

void checkBytes() {
    checkLengths();
    if (!g_changed) return;
    g_changed = false;
    for (int c = 0; c < capture::kChannelCount; ++c) {
        const reference::Bytes& expected = model().channel(c);
        std::size_t at = 0;
        for (const auto piece : intake().channels()[c].Pieces()) {
            if (piece.empty()) continue;
            if (std::memcmp(piece.data(), expected.data() + at, piece.size()) != 0) {
                std::size_t i = 0;
                while (piece[i] == expected[at + i]) ++i;
                FUZZ_CHECK(false, "channel %d byte %zu of %zu is %u, model %u", c, at + i,
                           expected.size(), piece[i], expected[at + i]);
            }
            at += piece.size();
        }
    }
}

void deliver(const std::vector<std::uint8_t>& report) {
    const auto received = static_cast<std::uint32_t>(report.size());
    intake().AfterReceive(report.data(), received);
    model().report(report.data(), report.size());
    const auto shown = intake().LastReceived();
    FUZZ_CHECK(shown && *shown == received, "last report shown as %d, was %u",
               shown ? static_cast<int>(*shown) : -1, received);
}

std::uint32_t nextRandom(std::uint32_t& state) {
    // xorshift32: cheap, and every report of a burst differs.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int c = 0; c < capture::kChannelCount; ++c) {
        intake().channels()[c].Clear();
        model().clear(c);
    }
    g_changed = false;
    FuzzedDataProvider input(data, size);
    std::size_t budget = kBytesPerInput;
    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeEnum<Step>()) {
            case Step::Report: {
                const auto length = input.ConsumeIntegralInRange<std::uint32_t>(0, kLongestReport);
                if (length > budget) break;
                budget -= length;
                // Exactly the report's length, so a read past its end is caught.
                std::vector<std::uint8_t> report = input.ConsumeBytes<std::uint8_t>(length);
                report.resize(length, 0);
                deliver(report);
                break;
            }
            case Step::Burst: {
                const auto length = input.ConsumeIntegralInRange<std::uint32_t>(0, kLongestReport);
                const int scale = input.ConsumeIntegralInRange<int>(0, 10);
                const auto count = input.ConsumeIntegralInRange<std::size_t>(1, 1u << scale);
                std::uint32_t state = input.ConsumeIntegral<std::uint32_t>() | 1;
                std::vector<std::uint8_t> report(length);
                for (std::size_t r = 0; r < count && length <= budget; ++r) {
                    budget -= length;
                    for (auto& byte : report) byte = static_cast<std::uint8_t>(nextRandom(state));
                    deliver(report);
                }
                break;
            }
            case Step::KeepLast: {
                const int c = input.ConsumeIntegralInRange<int>(0, capture::kChannelCount - 1);
                const std::size_t length = model().channelLength(c);
                // Either any count, or one within a report's length of the
                // channel's, where the rule's "not longer than" edge lies.
                std::size_t count = 0;
                if (input.ConsumeBool()) {
                    count = input.ConsumeIntegralInRange<std::size_t>(
                        0, capture::ChannelBuffer::kTrimThreshold + 2);
                } else {
                    const auto below = input.ConsumeIntegralInRange<std::size_t>(0, 4096);
                    count = length - std::min(length, below) + input.ConsumeBool();
                }
                checkBytes();
                intake().channels()[c].KeepLast(count);
                model().keepLast(c, count);
                break;
            }
            case Step::ClearOne: {
                const int c = input.ConsumeIntegralInRange<int>(0, capture::kChannelCount - 1);
                checkBytes();
                intake().channels()[c].Clear();
                model().clear(c);
                break;
            }
            case Step::ClearAll:
                checkBytes();
                for (int c = 0; c < capture::kChannelCount; ++c) {
                    intake().channels()[c].Clear();
                    model().clear(c);
                }
                break;
        }
        g_changed = true;
        checkLengths();
    }
    checkBytes();
    return 0;
}
