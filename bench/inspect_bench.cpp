// How fast the inspector gets through a full recording (4 × 436149
// samples, a minute at 7200 a second, normalized as the recorder saves it:
// a call on channel 1 with a line reversal, three rings and a V.23 burst
// between the first two), with and without its pictures, and with the page;
// and the analysis of the largest files it accepts, 4 MiB each of noise.
// The counter "x_real_time" is the recording's length (at 7200 a second)
// over the time taken: how many times faster than real time.
//
//   build/bench/inspect_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <random>

#include "caller_id_burst.h"
#include "capture/block_normalize.h"
#include "inspect/verdict/analysis.h"
#include "inspect/writers/pictures.h"
#include "inspect/writers/report.h"

namespace {

const inspect::SignalSet& fullRecording() {
    static const inspect::SignalSet set = [] {
        cidgen::Plan plan;
        plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
        plan.seconds = 436149 / 7200.0;
        plan.ringOnChannel0 = false;
        plan.steps = {{1, 38.705}};
        plan.rings = {{1, 39.0, 1.5}, {1, 43.5, 1.5}, {1, 48.0, 1.5}};
        plan.burstStart = 41.3;
        auto channels = cidgen::channels(plan);
        inspect::SignalSet s;
        for (int c = 0; c < inspect::kChannels; ++c) {
            capture::msDc(channels[c]);
            s.channels[c] = std::move(channels[c]);
            s.names[c] = "sinyal" + std::to_string(c) + ".dat";
        }
        return s;
    }();
    return set;
}

void recordingLength(benchmark::State& state) {
    state.counters["x_real_time"] = benchmark::Counter(
        fullRecording().samples() / inspect::kDefaultRate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

void BM_Analyse(benchmark::State& state) {
    const auto& set = fullRecording();
    for (auto _ : state) {
        auto a = inspect::Analyse(set, std::nullopt);
        benchmark::DoNotOptimize(a.verdict);
    }
    recordingLength(state);
}
BENCHMARK(BM_Analyse)->Unit(benchmark::kMillisecond);

void BM_AnalyseAndDraw(benchmark::State& state) {
    const auto& set = fullRecording();
    for (auto _ : state) {
        auto a = inspect::Analyse(set, std::nullopt);
        auto overview = inspect::DrawOverview(a, set);
        benchmark::DoNotOptimize(overview.data());
        for (int c = 0; c < inspect::kChannels; ++c)
            for (std::size_t b = 0; b < a.channels[c].stats.bursts.size(); ++b) {
                auto zoom = inspect::DrawBurst(a, set, c, b);
                benchmark::DoNotOptimize(zoom.data());
            }
    }
    recordingLength(state);
}
BENCHMARK(BM_AnalyseAndDraw)->Unit(benchmark::kMillisecond);

// Everything the program writes but the WAVs: the pictures, and the page.
void BM_AnalyseAndPage(benchmark::State& state) {
    const auto& set = fullRecording();
    for (auto _ : state) {
        auto a = inspect::Analyse(set, std::nullopt);
        std::vector<inspect::EmbeddedPicture> embedded;
        for (const auto& p : inspect::DrawPictures(a, set)) embedded.push_back({p.caption, p.svg});
        inspect::OutputFiles out;
        out.wav = {"sinyal0.wav", "sinyal1.wav", "sinyal2.wav", "sinyal3.wav"};
        auto page = inspect::HtmlReport(a, set, out, embedded);
        benchmark::DoNotOptimize(page.data());
    }
    recordingLength(state);
}
BENCHMARK(BM_AnalyseAndPage)->Unit(benchmark::kMillisecond);

// The largest files the inspector accepts (4 MiB each), of random bytes:
// what a damaged or foreign file may hold. Noise has no caller ID, but
// bursts, tones and steps may be seen anywhere in it; the analysis must
// stay in proportion to the length.
const inspect::SignalSet& noiseAtTheLimit() {
    static const inspect::SignalSet set = [] {
        inspect::SignalSet s;
        std::mt19937 random(4);
        for (int c = 0; c < inspect::kChannels; ++c) {
            s.channels[c].resize(inspect::kMaxSamples);
            for (auto& v : s.channels[c]) v = static_cast<std::uint8_t>(random());
            s.names[c] = "sinyal" + std::to_string(c) + ".dat";
        }
        return s;
    }();
    return set;
}

void BM_AnalyseNoiseAtTheLimit(benchmark::State& state) {
    const auto& set = noiseAtTheLimit();
    for (auto _ : state) {
        auto a = inspect::Analyse(set, std::nullopt);
        benchmark::DoNotOptimize(a.verdict);
    }
    state.counters["x_real_time"] = benchmark::Counter(
        set.samples() / inspect::kDefaultRate * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyseNoiseAtTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
