#include "capture/report_intake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "tests/support/recorder_model.h"

namespace {

using capture::ReportIntake;
using reference::Bytes;
using reference::RecorderModel;

// Report byte j carries the value j, so each channel shows which bytes it got.
Bytes numberedReport(std::size_t length) {
    Bytes report(length);
    for (std::size_t j = 0; j < length; ++j) report[j] = static_cast<std::uint8_t>(j);
    return report;
}

void receive(ReportIntake& intake, const Bytes& report) {
    intake.AfterReceive(report.data(), static_cast<std::uint32_t>(report.size()));
}

Bytes held(const ReportIntake& intake, int channel) {
    return intake.channels()[channel].ToVector();
}

struct RoutingCase {
    const char* name;
    std::size_t length;
    std::array<Bytes, 4> expected;  // report byte numbers per channel
};

Bytes every4th(std::size_t first, std::size_t last) {
    Bytes bytes;
    for (std::size_t j = first; j <= last; j += 4) bytes.push_back(static_cast<std::uint8_t>(j));
    return bytes;
}

class Routing : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(Routing, ReportBytesGoRoundRobinAfterTheId) {
    const auto& c = GetParam();
    ReportIntake intake;
    receive(intake, numberedReport(c.length));
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(held(intake, ch), c.expected[ch]) << "channel " << ch;
    EXPECT_EQ(intake.LastReceived(), c.length);

    // The next report starts again at channel 0, after what is there.
    receive(intake, numberedReport(c.length));
    for (int ch = 0; ch < 4; ++ch) {
        Bytes twice = c.expected[ch];
        twice.insert(twice.end(), c.expected[ch].begin(), c.expected[ch].end());
        EXPECT_EQ(held(intake, ch), twice) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Capture, Routing,
    ::testing::Values(
        // 64 samples: bytes 1, 5, ..., 61 to channel 0; 4, 8, ..., 64 to channel 3.
        RoutingCase{
            "Report65", 65, {every4th(1, 61), every4th(2, 62), every4th(3, 63), every4th(4, 64)}},
        RoutingCase{"Report6", 6, {Bytes{1, 5}, Bytes{2}, Bytes{3}, Bytes{4}}},
        RoutingCase{"Report7", 7, {Bytes{1, 5}, Bytes{2, 6}, Bytes{3}, Bytes{4}}},
        RoutingCase{"Report2", 2, {Bytes{1}, Bytes{}, Bytes{}, Bytes{}}},
        RoutingCase{"Report1IdOnly", 1, {Bytes{}, Bytes{}, Bytes{}, Bytes{}}},
        RoutingCase{"Report0", 0, {Bytes{}, Bytes{}, Bytes{}, Bytes{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportIntake, NothingShownBeforeTheFirstReportAndZeroAfterAnEmptyOne) {
    ReportIntake intake;
    EXPECT_FALSE(intake.LastReceived().has_value());
    intake.AfterReceive(nullptr, 0);
    EXPECT_EQ(intake.LastReceived(), 0u);
    EXPECT_EQ(intake.Channel0Length(), 0u);
}

// A long stream of mixed report lengths, with many trims and wraps of the
// channels' storage, against the obvious model.
TEST(ReportIntake, LongStreamMatchesReferenceModel) {
    std::mt19937 random(99);
    const std::size_t lengths[] = {65, 65, 65, 65, 64, 9, 6, 2, 1, 0, 4097};
    ReportIntake intake;
    RecorderModel model;
    for (int r = 0; r < 150000; ++r) {
        Bytes report(lengths[random() % std::size(lengths)]);
        for (auto& b : report) b = static_cast<std::uint8_t>(random());
        receive(intake, report);
        model.report(report);
        if (r % 20000 == 0 || r == 149999) {
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_EQ(held(intake, ch), model.channel(ch)) << "report " << r;
        }
    }
}

// The window reads channel 0's length while the reader appends: every value
// seen must be one the channel really had, never a torn one. With 16 samples
// a report that is a multiple of 16, or 429000 plus one after a trim.
bool possibleLength(std::uint64_t length) {
    constexpr std::uint64_t kept = capture::ChannelBuffer::kKeptLength;
    if (length > capture::ChannelBuffer::kTrimThreshold) return false;
    return length % 16 == 0 || (length >= kept && (length - kept) % 16 == 0);
}

TEST(ReportIntake, LengthIsReadWholeWhileReportsStream) {
    ReportIntake intake;
    std::atomic<bool> done{false};
    std::uint64_t reads = 0;
    std::uint64_t impossible = 0;
    std::atomic<bool> started{false};
    std::thread reader([&] {
        started.store(true, std::memory_order_release);
        while (!done.load(std::memory_order_acquire)) {
            if (!possibleLength(intake.Channel0Length())) ++impossible;
            ++reads;
        }
    });
    // A thread may take a while to start (under Wine it did not start until
    // the appends below were all done): wait for it, boundedly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!started.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const Bytes report = numberedReport(65);
    if (started.load(std::memory_order_acquire)) {
        for (int r = 0; r < 200000; ++r) receive(intake, report);
    }
    done.store(true, std::memory_order_release);
    reader.join();
    ASSERT_TRUE(started.load()) << "the reading thread did not start within 10 s";
    EXPECT_EQ(impossible, 0u);
    EXPECT_GT(reads, 0u);
}

}  // namespace
