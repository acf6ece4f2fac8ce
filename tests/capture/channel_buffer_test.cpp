#include "capture/channel_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "tests/support/recorder_model.h"

namespace {

using capture::ChannelBuffer;
using reference::Bytes;

Bytes counting(std::size_t n, unsigned start = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(start + i);
    return bytes;
}

void append(ChannelBuffer& buffer, const Bytes& bytes) {
    buffer.AppendStrided(bytes.data(), bytes.size(), 1);
}

struct TrimCase {
    const char* name;
    std::size_t before;    // bytes already held
    std::size_t added;     // bytes appended in one go
    std::size_t expected;  // length afterwards
};

class TrimBoundary : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimBoundary, KeepsTheNewestBytesInOrder) {
    const auto& c = GetParam();
    const Bytes all = counting(c.before + c.added, 7);
    ChannelBuffer buffer;
    append(buffer, Bytes(all.begin(), all.begin() + static_cast<long>(c.before)));
    append(buffer, Bytes(all.begin() + static_cast<long>(c.before), all.end()));

    ASSERT_EQ(buffer.Length(), c.expected);
    EXPECT_EQ(buffer.ToVector(), Bytes(all.end() - static_cast<long>(c.expected), all.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Capture, TrimBoundary,
    ::testing::Values(TrimCase{"ExactlyThresholdIsKeptWhole", 436133, 16, 436149},
                      TrimCase{"OneOverIsCutToKeptLength", 436134, 16, 429000},
                      TrimCase{"OneByteOverFromAFullBuffer", 436149, 1, 429000},
                      TrimCase{"AppendLongerThanKeptFromEmpty", 0, 430000, 430000},
                      TrimCase{"AppendLongerThanThresholdFromEmpty", 0, 500000, 429000},
                      TrimCase{"AppendLongerThanKeptOntoData", 10000, 430000, 429000},
                      TrimCase{"HugeAppendOntoFullBuffer", 436149, 1500000, 429000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelBuffer, AppendingAfterATrimContinuesAfterTheKeptBytes) {
    ChannelBuffer buffer;
    append(buffer, counting(436150));  // trimmed to bytes 7150 .. 436149
    append(buffer, Bytes{0xAA, 0xBB});

    const Bytes held = buffer.ToVector();
    ASSERT_EQ(held.size(), 429002u);
    EXPECT_EQ(held[0], static_cast<std::uint8_t>(7150));
    EXPECT_EQ(held[428999], static_cast<std::uint8_t>(436149));
    EXPECT_EQ(held[429000], 0xAA);
    EXPECT_EQ(held[429001], 0xBB);
}

TEST(ChannelBuffer, KeepLastLeavesShortBuffersAlone) {
    ChannelBuffer buffer;
    append(buffer, counting(10));
    buffer.KeepLast(10);
    EXPECT_EQ(buffer.ToVector(), counting(10));
    buffer.KeepLast(3);
    EXPECT_EQ(buffer.ToVector(), counting(3, 7));
    buffer.Clear();
    EXPECT_EQ(buffer.Length(), 0u);
    append(buffer, counting(2, 50));
    EXPECT_EQ(buffer.ToVector(), counting(2, 50));
}

// Many trims, wraps of the ring and odd append sizes against the obvious model.
TEST(ChannelBuffer, LongStreamMatchesReferenceModel) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::discrete_distribution<int> sizeClass({90, 8, 2});
    ChannelBuffer buffer;
    Bytes model;
    std::size_t appended = 0;
    std::size_t chunks = 0;
    while (appended < 6'000'000) {
        const int cls = sizeClass(random);
        const std::size_t n = cls == 0   ? random() % 40
                              : cls == 1 ? random() % 20000
                                         : 420000 + random() % 30000;
        Bytes chunk(n);
        for (auto& b : chunk) b = static_cast<std::uint8_t>(byte(random));
        append(buffer, chunk);
        model.insert(model.end(), chunk.begin(), chunk.end());
        if (model.size() > 436149) model.erase(model.begin(), model.end() - 429000);
        appended += n;
        ASSERT_EQ(buffer.Length(), model.size()) << "after " << appended << " bytes";
        if (++chunks % 256 == 0) {
            ASSERT_EQ(buffer.ToVector(), model) << "after " << appended << " bytes";
        }
    }
    EXPECT_EQ(buffer.ToVector(), model);
}

}  // namespace
