// Steps are changes of the line's level that stay. Real ones, made by the
// burst generator, are found with their levels and how long each held;
// speech, whose low frequencies the recorder's block DC removal turns into
// small jumps here and there, gives none; nor do the file's edges.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>

#include "capture/block_normalize.h"
#include "inspect/events/line_steps.h"
#include "inspect/verdict/analysis.h"
#include "line_model.h"
#include "recorded_set.h"
#include "talkoff_case.h"

namespace inspect {
namespace {

constexpr double kRate = 7200;

struct HeldCase {
    const char* name;
    double at, size;  // seconds; sample steps
    double seconds;
    bool found;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldStep : public testing::TestWithParam<HeldCase> {};

// Worked out: the level moves by `size` and holds to the file's end, after
// a quiet line since its start; the levels are the file's own values in
// the step's block, `size` apart.
TEST_P(HeldStep, IsFoundWithItsLevelsAndHowLongTheyHeld) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.withBurst = false;
    plan.ringOnChannel0 = false;
    plan.seconds = c.seconds;
    plan.steps = {{1, c.at, c.size}};
    const auto set = recorded(plan);
    const auto jumps = FindLevelJumps(set.channels[1], kRate);
    const auto steps = FindSteps(set.channels[1], jumps, kRate, {});
    if (!c.found) {
        EXPECT_TRUE(steps.empty()) << steps.front().at / kRate << " s";
        return;
    }
    ASSERT_EQ(steps.size(), 1u);
    const auto& s = steps.front();
    EXPECT_NEAR(s.at / kRate, c.at, 0.001);
    EXPECT_NEAR(s.levelAfter - s.levelBefore, c.size, 2);
    EXPECT_NEAR(s.heldBefore / kRate, c.at, 0.05);
    EXPECT_NEAR(s.heldAfter / kRate, std::min(c.seconds - c.at, kStepHeldMost), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Steps, HeldStep,
                         testing::Values(HeldCase{"up_40", 1.3013, 40, 4, true},
                                         HeldCase{"down_40", 1.3013, -40, 4, true},
                                         HeldCase{"up_15", 2.2047, 15, 4, true},
                                         HeldCase{"down_15", 2.2047, -15, 4, true},
                                         // Held longer than is measured: up to kStepHeldMost.
                                         HeldCase{"held_long", 0.5013, 40, 12, true},
                                         // The file's first and last samples show no level held
                                         // on their far side.
                                         HeldCase{"at_the_first_samples", 0.0003, 40, 4, false},
                                         HeldCase{"at_the_last_samples", 3.9995, 40, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Speech as the box hears it, well enough for steps: syllables of voiced
// sound (glottal pulses at 90 to 220 Hz, their flow's low frequencies
// kept, through two formants) and of noise, with pauses, through the
// line's coupling (a high-pass at 60 Hz); peaking at `peak` steps.
std::vector<float> speechLike(double seconds, double peak, std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    std::normal_distribution<double> gauss(0, 1);
    std::vector<float> out(static_cast<std::size_t>(seconds * kRate));
    std::size_t i = 0;
    while (i < out.size()) {
        i += static_cast<std::size_t>(uniform(0.05, 0.5) * kRate);
        if (uniform(0, 1) < 0.4) {
            // A plosive: the closure's silence, then the release, a jump of
            // the pressure that dies away within milliseconds, then the vowel.
            const double size = (uniform(0, 1) < 0.5 ? -1 : 1) * uniform(0.5, 1.5);
            const double tau = uniform(0.003, 0.015) * kRate;
            const auto length = static_cast<std::size_t>(uniform(0.01, 0.04) * kRate);
            for (std::size_t k = 0; k < length && i + k < out.size(); ++k)
                out[i + k] = static_cast<float>(size * std::exp(-double(k) / tau));
            i += length;
        }
        const auto length = static_cast<std::size_t>(uniform(0.12, 0.35) * kRate);
        const bool voiced = uniform(0, 1) < 0.7;
        const double f0 = uniform(90, 220), level = uniform(0.4, 1);
        // Two resonators: y = x + 2r cos(w) y1 - r² y2.
        double f[2] = {uniform(300, 800), uniform(900, 2300)};
        double y1[2] = {0, 0}, y2[2] = {0, 0};
        double phase = 0;
        for (std::size_t k = 0; k < length && i + k < out.size(); ++k) {
            const double t = double(k) / double(length);
            const double envelope = level * std::sin(std::numbers::pi * t);
            double x = 0;
            if (voiced) {
                phase += f0 * (1 + 0.02 * gauss(random)) / kRate;
                phase -= std::floor(phase);
                // The glottis' flow: a pulse for 40 % of each period.
                x = phase < 0.4 ? std::sin(std::numbers::pi * phase / 0.4) : 0;
            } else {
                x = 0.3 * gauss(random);
            }
            double v = voiced ? 2 * x : 0;
            for (int r = 0; r < 2; ++r) {
                const double rr = 0.97, w = 2 * std::numbers::pi * f[r] / kRate;
                const double y = 0.05 * x + 2 * rr * std::cos(w) * y1[r] - rr * rr * y2[r];
                y2[r] = y1[r];
                y1[r] = y;
                v += y;
            }
            out[i + k] = static_cast<float>(envelope * v);
        }
        i += length;
    }
    // The coupling: a first-order high-pass at 60 Hz.
    const double a = 1 / (1 + 2 * std::numbers::pi * 60 / kRate);
    double prevIn = 0, prevOut = 0, top = 1e-9;
    for (auto& v : out) {
        const double y = a * (prevOut + v - prevIn);
        prevIn = v;
        prevOut = y;
        v = static_cast<float>(y);
        top = std::max(top, std::abs(y));
    }
    for (auto& v : out) v = static_cast<float>(v * peak / top);
    return out;
}

struct SpeechLikeCase {
    const char* name;
    double peak;  // sample steps; beyond 107 the channel clips at a rail
    double noise;
    std::uint32_t seed;
    long loneJumps;  // at least: its jumps that stand alone
};

void PrintTo(const SpeechLikeCase& c, std::ostream* os) { *os << c.name; }

class SpeechLikeLine : public testing::TestWithParam<SpeechLikeCase> {};

TEST_P(SpeechLikeLine, IsNoStep) {
    const auto& c = GetParam();
    constexpr double kSeconds = 60;
    const auto line = speechLike(kSeconds, c.peak, c.seed);
    std::mt19937 random(c.seed);
    std::normal_distribution<double> noise(0, c.noise);
    SignalSet set;
    for (int ch = 0; ch < kChannels; ++ch) {
        auto& s = set.channels[ch];
        s.resize(line.size());
        for (std::size_t i = 0; i < line.size(); ++i)
            s[i] = static_cast<std::uint8_t>(
                std::clamp(std::lround(148 + noise(random) + (ch == 1 ? line[i] : 0)), 0L, 255L));
        capture::msDc(s);
        set.names[ch] = "sinyal" + std::to_string(ch) + ".dat";
    }
    // Such speech jumps as a step does, and stands alone as one: a rule of
    // jumps alone would call it steps.
    const auto jumps = FindLevelJumps(set.channels[1], kRate);
    EXPECT_GE(std::count_if(jumps.begin(), jumps.end(), [](const LevelJump& j) { return j.alone; }),
              c.loneJumps);
    const auto a = Analyse(set, kRate);
    std::string steps;
    for (const auto& e : a.events)
        if (e.kind == EventKind::Step)
            steps += std::to_string(e.start) + " s, level " + std::to_string(e.levelBefore) +
                     " to " + std::to_string(e.levelAfter) + ", held " +
                     std::to_string(e.heldBefore) + " s before, " + std::to_string(e.heldAfter) +
                     " s after\n";
    EXPECT_TRUE(steps.empty()) << steps;
}

INSTANTIATE_TEST_SUITE_P(Levels, SpeechLikeLine,
                         testing::Values(SpeechLikeCase{"low", 20, 0.6, 1, 8},
                                         SpeechLikeCase{"moderate", 60, 0.6, 2, 15},
                                         SpeechLikeCase{"moderate_quiet_box", 60, 0.3, 3, 20},
                                         SpeechLikeCase{"loud", 100, 1.5, 4, 20},
                                         SpeechLikeCase{"clipping_at_the_rails", 250, 0.6, 5, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- espeak-ng's speech as bench/talkoff makes it: its cases at fixed
// seeds where the rules once heard a step, a ring or a message in speech. Each row is
// one of the benchmark's cases, built as it builds it (its seed, group and
// index give the box's rate, channel and noise).

struct TalkoffRow {
    const char* name;
    std::uint32_t seed;
    // The benchmark's group: speech alone, a call-progress tone under it,
    // or speech after a caller-ID call (whose ring, on channel 0 at the
    // file's start, is the only ring there is).
    cidgen::TalkoffGroup group;
    int index;
};

void PrintTo(const TalkoffRow& c, std::ostream* os) { *os << c.name; }

class TalkoffSpeech : public testing::TestWithParam<TalkoffRow> {};

TEST_P(TalkoffSpeech, IsNoMessageNoStepAndNoRing) {
    const auto& c = GetParam();
    cidgen::TalkoffCase made;
    try {
        made = cidgen::MakeTalkoffCase({"espeak-ng", TALKOFF_TEXTS}, c.seed, c.group, c.index);
    } catch (const std::runtime_error& e) {
        FAIL() << e.what() << " (scripts/install-deps.sh installs espeak-ng)";
    }
    SignalSet set;
    auto channels = cidgen::recorded(made.plan, made.line);
    for (int k = 0; k < kChannels; ++k) {
        set.channels[k] = std::move(channels[k]);
        set.names[k] = "sinyal" + std::to_string(k) + ".dat";
    }
    const auto a = Analyse(set, std::nullopt);
    std::string heard;
    for (const auto& e : a.events)
        if (e.kind == EventKind::Step ||
            (e.kind == EventKind::Ring &&
             !(c.group == cidgen::TalkoffGroup::AfterCall && e.start == 0)))
            heard += std::string(EventKindName(e.kind)) + " on channel " +
                     std::to_string(e.channel) + " at " + std::to_string(e.start) + " s\n";
    // Only the call, where there is one, carries a message.
    const bool afterCall = c.group == cidgen::TalkoffGroup::AfterCall;
    for (std::size_t k = afterCall ? 1 : 0; k < a.messages.size(); ++k)
        heard += "a message on channel " + std::to_string(a.messages[k].channel) + " at " +
                 std::to_string(a.messages[k].time) + " s\n";
    EXPECT_TRUE(heard.empty()) << heard;
    EXPECT_EQ(std::string(VerdictName(a.verdict)) == "valid", afterCall) << a.reason;
    // These lines carry no hum: a voice's pitch is no mains clock.
    EXPECT_NE(a.rate.method, "mains-hum") << a.rate.hz;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TalkoffSpeech,
    testing::Values(
        TalkoffRow{"turkish_male_loud_two_rings", 1, cidgen::TalkoffGroup::Speech, 1},
        TalkoffRow{"turkish_female_loud_a_ring", 1, cidgen::TalkoffGroup::Speech, 37},
        TalkoffRow{"english_male_a_step", 1, cidgen::TalkoffGroup::Speech, 48},
        TalkoffRow{"an_empty_v23_frame", 1, cidgen::TalkoffGroup::Speech, 17},
        TalkoffRow{"a_short_ring_at_a_voices_pitch", 2, cidgen::TalkoffGroup::Speech, 3},
        TalkoffRow{"another_short_ring", 2, cidgen::TalkoffGroup::Speech, 37},
        TalkoffRow{"a_third_short_ring", 2, cidgen::TalkoffGroup::Speech, 39},
        TalkoffRow{"a_short_ring_at_30_hz", 3, cidgen::TalkoffGroup::Speech, 25},
        TalkoffRow{"under_a_tone_a_step", 1, cidgen::TalkoffGroup::ToneUnderSpeech, 2},
        TalkoffRow{"under_a_tone_a_ring", 1, cidgen::TalkoffGroup::ToneUnderSpeech, 6},
        TalkoffRow{"under_a_tone_two_rings", 1, cidgen::TalkoffGroup::ToneUnderSpeech, 13},
        TalkoffRow{"after_a_bell202_call_two_rings", 1, cidgen::TalkoffGroup::AfterCall, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
