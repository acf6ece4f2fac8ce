// Throughput of the report intake and of the close-time save, against the
// literal per-byte design and against a plain split with no trimming.
//
//   build/bench/capture_bench
//
// Every intake benchmark runs over the same 100 MB of 65-byte reports, so the
// channels fill and are trimmed over and over.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "capture/close_time_save.h"
#include "capture/report_intake.h"
#include "naive_capture.h"

namespace {

constexpr std::size_t kReportLength = 65;
constexpr std::size_t kInputBytes = 100u * 1000u * 1000u;
constexpr std::size_t kReports = kInputBytes / kReportLength + 1;

const std::vector<std::uint8_t>& reports() {
    static const std::vector<std::uint8_t> input = [] {
        std::vector<std::uint8_t> bytes(kReports * kReportLength);
        std::mt19937 random(42);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        for (std::size_t r = 0; r < kReports; ++r) bytes[r * kReportLength] = 0;  // report ID
        return bytes;
    }();
    return input;
}

void BM_Intake(benchmark::State& state) {
    const auto& input = reports();
    auto intake = std::make_unique<capture::ReportIntake>();
    for (auto _ : state) {
        for (std::size_t r = 0; r < kReports; ++r) {
            intake->AfterReceive(input.data() + r * kReportLength, kReportLength);
        }
        benchmark::DoNotOptimize(intake->Channel0Length());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));

    // Extra passes, outside the timed loop, for the slowest single report.
    // A systematic slow path (a trim, moving the window back) shows in every
    // pass; the best of three keeps a one-off preemption out of the figure.
    using Clock = std::chrono::steady_clock;
    Clock::duration slowest = Clock::duration::max();
    for (int pass = 0; pass < 3; ++pass) {
        Clock::duration slowestThisPass{};
        for (std::size_t r = 0; r < kReports; ++r) {
            const auto start = Clock::now();
            intake->AfterReceive(input.data() + r * kReportLength, kReportLength);
            slowestThisPass = std::max(slowestThisPass, Clock::now() - start);
        }
        slowest = std::min(slowest, slowestThisPass);
    }
    state.counters["slowest_report_us"] =
        std::chrono::duration<double, std::micro>(slowest).count();
}
BENCHMARK(BM_Intake)->Unit(benchmark::kMillisecond);

void BM_IntakeNaive(benchmark::State& state) {
    const auto& input = reports();
    for (auto _ : state) {
        bench::NaiveCapture naive;
        for (std::size_t r = 0; r < kReports; ++r) {
            naive.AfterReceive(input.data() + r * kReportLength, kReportLength);
        }
        benchmark::DoNotOptimize(naive.channels()[0].Size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_IntakeNaive)->Unit(benchmark::kMillisecond);

void BM_DeinterleaveLimit(benchmark::State& state) {
    const auto& input = reports();
    const std::size_t perChannel = kReports * (kReportLength - 1) / 4;
    std::array<std::vector<std::uint8_t>, 4> flat;
    for (auto& channel : flat) channel.resize(perChannel);
    for (auto _ : state) {
        std::size_t at = 0;
        for (std::size_t r = 0; r < kReports; ++r) {
            const std::uint8_t* samples = input.data() + r * kReportLength + 1;
            for (std::size_t c = 0; c < 4; ++c) {
                std::uint8_t* out = flat[c].data() + at;
                for (std::size_t i = 0; i < (kReportLength - 1) / 4; ++i)
                    out[i] = samples[c + 4 * i];
            }
            at += (kReportLength - 1) / 4;
        }
        benchmark::DoNotOptimize(flat[3].back());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DeinterleaveLimit)->Unit(benchmark::kMillisecond);

// Four full channels of 436149 bytes, as at a save after a long recording.
constexpr std::size_t kFullChannel = capture::ChannelBuffer::kTrimThreshold;

std::vector<std::uint8_t> channelSamples(unsigned seed) {
    std::vector<std::uint8_t> samples(kFullChannel);
    std::mt19937 random(seed);
    for (auto& b : samples) b = static_cast<std::uint8_t>(100 + random() % 56);
    return samples;
}

class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "capture-bench-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TemporaryDirectory() { std::filesystem::remove_all(m_path); }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

void BM_Save(benchmark::State& state) {
    TemporaryDirectory directory;
    std::array<std::vector<std::uint8_t>, 4> samples;
    for (unsigned c = 0; c < 4; ++c) samples[c] = channelSamples(c);
    capture::Channels channels;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned c = 0; c < 4; ++c)
            channels[c].AppendStrided(samples[c].data(), kFullChannel, 1);
        state.ResumeTiming();
        auto result = capture::SaveSignals(channels, directory.path());
        if (result.outcome != capture::SaveOutcome::Saved)
            state.SkipWithError(result.message.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kFullChannel));
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_SaveNaive(benchmark::State& state) {
    TemporaryDirectory directory;
    std::array<std::vector<std::uint8_t>, 4> samples;
    for (unsigned c = 0; c < 4; ++c) samples[c] = channelSamples(c);
    for (auto _ : state) {
        state.PauseTiming();
        std::array<bench::NaiveStream, 4> channels;
        for (unsigned c = 0; c < 4; ++c) channels[c].Write(samples[c].data(), kFullChannel);
        state.ResumeTiming();
        bench::NaiveSave(channels, directory.path());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kFullChannel));
}
BENCHMARK(BM_SaveNaive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
