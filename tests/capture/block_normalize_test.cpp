#include "capture/block_normalize.h"

#include <gtest/gtest.h>

#include "tests/support/recorder_model.h"

namespace {

using capture::msDc;
using reference::Bytes;

Bytes repeat(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct NormalizeCase {
    const char* name;
    Bytes input;
    Bytes expected;
};

class BlockNormalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(BlockNormalize, ShiftsEachBlockMeanTo128) {
    Bytes samples = GetParam().input;
    msDc(samples);
    EXPECT_EQ(samples, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Capture, BlockNormalize,
    ::testing::Values(
        // m = 200: every sample lands on 128.
        NormalizeCase{"FlatBlock", repeat(80, 200), repeat(80, 128)},
        // m = 20: 10, 20, 30 become 118, 128, 138.
        NormalizeCase{"ShortLastBlock", {10, 20, 30}, {118, 128, 138}},
        // m = 127: d = -127 and 128 are both too far, so both stay raw.
        NormalizeCase{"ExtremesStayRaw", {0, 255}, {0, 255}},
        // sum 8150, m = 101: the 100s become 127, 250 (d = 149) stays.
        NormalizeCase{"OutlierStaysRaw", join({repeat(79, 100), {250}}),
                      join({repeat(79, 127), {250}})},
        // 81 bytes: a full block of 50s, then a block of one sample, always 128.
        NormalizeCase{"EightyOneIsTwoBlocks", join({repeat(80, 50), {7}}),
                      join({repeat(80, 128), {128}})},
        // Two full blocks, no short one: each has its own mean.
        NormalizeCase{"MultipleOf80", join({repeat(80, 10), repeat(80, 240)}), repeat(160, 128)},
        // 79 zeros and one 158: sum 158, m = 1; 158 is d = 157 away and stays,
        // the zeros (d = -1) become 127.
        NormalizeCase{"ZeroesWithOneHigh", join({repeat(79, 0), {158}}),
                      join({repeat(79, 127), {158}})},
        // sum 126, m = 1: 126 is d = 125 -> 253; the zeros d = -1 -> 127.
        NormalizeCase{"DistanceOf125AboveMeanOne", join({repeat(79, 0), {126}}),
                      join({repeat(79, 127), {253}})},
        // sum 127, m = 1: 127 is d = 126 -> stays raw.
        NormalizeCase{"DistanceOf126StaysRaw", join({repeat(79, 0), {127}}),
                      join({repeat(79, 127), {127}})},
        // sum 20273, m = 253: 128 is d = -125 -> 3; the 255s (d = 2) -> 130.
        NormalizeCase{"DistanceOf125BelowMean", join({repeat(79, 255), {128}}),
                      join({repeat(79, 130), {3}})},
        // sum 20272, m = 253: 127 is d = -126 -> stays raw.
        NormalizeCase{"DistanceOf126BelowStaysRaw", join({repeat(79, 255), {127}}),
                      join({repeat(79, 130), {127}})},
        NormalizeCase{"Empty", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockNormalize, BlocksCountFromTheStartOfTheBuffer) {
    // A step at offset 40 is inside the first block, not at a block boundary.
    Bytes samples = join({repeat(40, 0), repeat(120, 100)});
    Bytes expected = samples;
    msDc(samples);
    EXPECT_EQ(samples, reference::normalizeBlocks(expected));
    // First block: 40 zeros and 40 hundreds, m = 50 -> 78 and 178.
    EXPECT_EQ(samples[0], 78);
    EXPECT_EQ(samples[79], 178);
    EXPECT_EQ(samples[80], 128);
}

}  // namespace
