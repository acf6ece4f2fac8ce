// DTMF caller ID: the receiver on digits written at the recording's rate
// under the line's conditions, the framing's judgement of completeness on
// digit lists, and the whole analysis on recordings (the generator's, and
// digits written here where a digit must be lost or weakened): a number
// with a digit missing or in doubt is never valid. And speech (espeak-ng's,
// made at test time) through the line model: no DTMF heard in it, and a
// caller-ID call before it still decodes.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "capture/block_normalize.h"
#include "dtmf_audio.h"
#include "inspect/receivers/dtmf_message.h"
#include "inspect/receivers/dtmf_receiver.h"
#include "inspect/verdict/analysis.h"
#include "inspect/verdict/likely_causes.h"
#include "line_model.h"
#include "line_sources.h"
#include "recorded_set.h"

namespace inspect {
namespace {

const char* const kSent = "A02498970332C";

std::string heardDigits(const std::vector<DtmfDigit>& digits) {
    std::string s;
    for (const auto& d : digits) s += d.digit;
    return s;
}

std::vector<float> asFloats(const std::vector<double>& x) { return {x.begin(), x.end()}; }

// ---- The receiver, told the right rate, under the line's conditions.

struct ReceiverCase {
    const char* name;
    std::function<void(dtmfaudio::Line&)> line;
};

void PrintTo(const ReceiverCase& c, std::ostream* os) { *os << c.name; }

class Receiver : public testing::TestWithParam<ReceiverCase> {};

TEST_P(Receiver, HearsEveryDigitWhereItWasSent) {
    dtmfaudio::Line line;
    GetParam().line(line);
    DtmfReceiver receiver(DtmfReceiverParams{.rate = line.rate});
    receiver.feed(asFloats(dtmfaudio::signal(dtmfaudio::digits(kSent), line)));
    const auto digits = receiver.digits();
    ASSERT_EQ(heardDigits(digits), kSent);
    // Digit k begins at at + k × (60 + 60) ms, give or take a block.
    for (std::size_t k = 0; k < digits.size(); ++k) {
        EXPECT_NEAR(digits[k].start / line.rate, line.at + k * 0.12, 0.012) << k;
        EXPECT_NEAR(digits[k].end / line.rate, line.at + k * 0.12 + 0.06, 0.012) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, Receiver,
    testing::Values(ReceiverCase{"clean", [](dtmfaudio::Line&) {}},
                    ReceiverCase{"slow_device", [](dtmfaudio::Line& l) { l.rate = 6950; }},
                    ReceiverCase{"fast_device", [](dtmfaudio::Line& l) { l.rate = 7450; }},
                    // 8 dB either way, beyond the 4 and 8 dB an exchange may send.
                    ReceiverCase{"high_tone_louder", [](dtmfaudio::Line& l) { l.twistDb = 8; }},
                    ReceiverCase{"high_tone_weaker", [](dtmfaudio::Line& l) { l.twistDb = -8; }},
                    // Two steps a tone: the 8-bit steps are most of the signal.
                    ReceiverCase{"two_steps",
                                 [](dtmfaudio::Line& l) {
                                     l.amplitude = 2;
                                     l.noise = 0.3;
                                 }},
                    // The exchange's 1.5 % tolerance, read at the nominal rate.
                    ReceiverCase{"tones_1_5_percent_high",
                                 [](dtmfaudio::Line& l) { l.toneScale = 1.015; }},
                    // Tones of 2 × 20² / 2 = 400 step² half the time against
                    // noise of 14² = 196 step²: 0 dB over the burst.
                    ReceiverCase{"noise_0_db", [](dtmfaudio::Line& l) { l.noise = 14; }},
                    ReceiverCase{"noise_0_db_seed_2",
                                 [](dtmfaudio::Line& l) {
                                     l.noise = 14;
                                     l.seed = 2;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ITU-T Q.24's operate and non-operate limits, at a rate the receiver is
// told as measured (no uncertainty of its own).
struct LimitCase {
    const char* name;
    double seconds, gap;  // each digit's tones and the pause after it
    double toneScale;
    double twistDb;
    const char* heard;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, OperatesWithinAndNotBeyond) {
    const auto& c = GetParam();
    dtmfaudio::Line line;
    line.gap = c.gap;
    line.toneScale = c.toneScale;
    line.twistDb = c.twistDb;
    auto sent = dtmfaudio::digits(kSent);
    for (auto& d : sent) d.seconds = c.seconds;
    DtmfReceiver receiver(DtmfReceiverParams{.rate = line.rate, .rateUncertainty = 0});
    receiver.feed(asFloats(dtmfaudio::signal(sent, line)));
    EXPECT_EQ(heardDigits(receiver.digits()), c.heard);
}

INSTANTIATE_TEST_SUITE_P(Q24, Limits,
                         testing::Values(
                             // "33" in kSent: the 30 ms pause between them must part them.
                             LimitCase{"tones_of_40_ms_pauses_of_30_ms", 0.04, 0.03, 1, 0, kSent},
                             LimitCase{"tones_of_23_ms", 0.023, 0.06, 1, 0, ""},
                             LimitCase{"tones_1_5_percent_low", 0.06, 0.06, 0.985, 0, kSent},
                             LimitCase{"tones_3_5_percent_high", 0.06, 0.06, 1.035, 0, ""},
                             LimitCase{"tones_3_5_percent_low", 0.06, 0.06, 0.965, 0, ""},
                             LimitCase{"high_tone_4_db_over", 0.06, 0.06, 1, 4, kSent},
                             LimitCase{"high_tone_8_db_under", 0.06, 0.06, 1, -8, kSent},
                             LimitCase{"high_tone_16_db_under", 0.06, 0.06, 1, -16, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfReceiver, HearsTheSameWhateverPiecesItIsFedIn) {
    dtmfaudio::Line line;
    line.noise = 6;
    const auto x = asFloats(dtmfaudio::signal(dtmfaudio::digits(kSent), line));
    DtmfReceiver whole(DtmfReceiverParams{});
    whole.feed(x);
    const auto expected = heardDigits(whole.digits());
    ASSERT_EQ(expected, kSent);
    for (const std::size_t piece : {1u, 45u, 46u, 47u, 1000u}) {
        DtmfReceiver r(DtmfReceiverParams{});
        for (std::size_t i = 0; i < x.size(); i += piece)
            r.feed(std::span(x).subspan(i, std::min(piece, x.size() - i)));
        EXPECT_EQ(heardDigits(r.digits()), expected) << piece;
    }
}

TEST(DtmfReceiver, NothingInSilenceNoiseOrNothing) {
    DtmfReceiver empty(DtmfReceiverParams{});
    EXPECT_TRUE(empty.digits().empty());
    DtmfReceiver few(DtmfReceiverParams{});
    few.feed(std::vector<float>(50, 100.0f));
    EXPECT_TRUE(few.digits().empty());
    dtmfaudio::Line line;
    line.noise = 10;
    DtmfReceiver noise(DtmfReceiverParams{});
    noise.feed(asFloats(dtmfaudio::signal({}, line)));
    EXPECT_EQ(heardDigits(noise.digits()), "");
    // A rate no device has still gives a receiver, at the default.
    DtmfReceiver odd(DtmfReceiverParams{.rate = 0});
    odd.feed(asFloats(dtmfaudio::signal(dtmfaudio::digits(kSent), dtmfaudio::Line{})));
    EXPECT_EQ(heardDigits(odd.digits()), kSent);
}

// ---- The framing, on digit lists as a receiver reports them.

struct FrameCase {
    const char* name;
    std::function<void(std::vector<DtmfDigit>&)> change;
    std::vector<std::string> heard;  // per message
    bool incomplete;
    const char* note;  // a part of the first note; nullptr: none
};

// Digits of 60 ms every 120 ms at 7200 samples a second, 30 dB above the noise.
std::vector<DtmfDigit> sentAsHeard(const std::string& s, double from = 0.5) {
    std::vector<DtmfDigit> out;
    for (std::size_t k = 0; k < s.size(); ++k) {
        DtmfDigit d;
        d.digit = s[k];
        d.start = static_cast<std::size_t>((from + 0.12 * k) * 7200);
        d.end = d.start + 432;
        d.snrDb = 30;
        d.powerDb = 26;
        out.push_back(d);
    }
    return out;
}

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class Framing : public testing::TestWithParam<FrameCase> {};

TEST_P(Framing, JudgesCompleteness) {
    const auto& c = GetParam();
    auto digits = sentAsHeard(kSent);
    c.change(digits);
    const auto found = FrameDtmfMessages(digits, 7200);
    ASSERT_EQ(found.size(), c.heard.size());
    for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].message.heard, c.heard[k]);
    if (found.empty()) return;
    const auto& m = found.front().message;
    EXPECT_EQ(m.incomplete, c.incomplete);
    EXPECT_EQ(m.notes.empty(), c.note == nullptr);
    if (c.note) {
        ASSERT_FALSE(m.notes.empty());
        EXPECT_NE(m.notes.front().find(c.note), std::string::npos) << m.notes.front();
    }
    // Never a number that passes for another: where it is incomplete, the
    // number says where the doubt lies, or is no number.
    if (m.incomplete) {
        EXPECT_TRUE(m.number.empty() || m.number == m.heard) << m.number;
    }
}

void drop(std::vector<DtmfDigit>& d, std::size_t k) { d.erase(d.begin() + k); }

INSTANTIATE_TEST_SUITE_P(
    Digits, Framing,
    testing::Values(
        FrameCase{"complete", [](auto&) {}, {"02498970332"}, false, nullptr},
        // The fifth digit of the number ('9', the sixth sent) lost: its slot
        // is silent, a gap of two slots.
        FrameCase{"digit_lost",
                  [](auto& d) { drop(d, 5); },
                  {"0249?970332"},
                  true,
                  "digit 5 missing: a gap of 0.24 s"},
        FrameCase{"two_digits_lost",
                  [](auto& d) {
                      drop(d, 5);
                      drop(d, 5);
                  },
                  {"0249??70332"},
                  true,
                  "digits 5 to 6 missing"},
        // Half the intervals three slots long: their median is no slot.
        FrameCase{"digits_lost_in_half_the_gaps",
                  [](auto& d) {
                      d = sentAsHeard("A1010104C");
                      for (std::size_t k : {7, 6, 4, 3}) drop(d, k);
                  },
                  {"10??1??"},
                  true,
                  "digits 3 to 4 missing"},
        FrameCase{"a_gap_of_one_slot_and_a_third",
                  [](auto& d) {
                      for (std::size_t k = 6; k < d.size(); ++k) {
                          d[k].start += 300;
                          d[k].end += 300;
                      }
                  },
                  {"02498970332"},
                  true,
                  "a digit may be missing there"},
        FrameCase{"a_digit_too_many",
                  [](auto& d) {
                      auto extra = d[5];
                      extra.digit = '5';
                      extra.start += 460;
                      extra.end = extra.start + 300;
                      d.insert(d.begin() + 6, extra);
                  },
                  {"024985970332"},
                  true,
                  "one of them may be noise"},
        FrameCase{"first_digit_lost",
                  [](auto& d) { drop(d, 1); },
                  {"?2498970332"},
                  true,
                  "digit 1 missing"},
        FrameCase{"last_digit_lost",
                  [](auto& d) { drop(d, 11); },
                  {"0249897033?"},
                  true,
                  "digit 11 missing"},
        FrameCase{
            "start_lost", [](auto& d) { drop(d, 0); }, {"02498970332"}, true, "no start digit"},
        FrameCase{
            "end_lost", [](auto& d) { d.pop_back(); }, {"02498970332"}, true, "no end digit C"},
        FrameCase{"short_digit",
                  [](auto& d) { d[4].end = d[4].start + 150; },
                  {"02498970332"},
                  true,
                  "digit 4 ('9') uncertain: 21 ms long"},
        FrameCase{"weak_digit",
                  [](auto& d) { d[4].powerDb -= 14; },
                  {"02498970332"},
                  true,
                  "digit 4 ('9') uncertain: 14 dB weaker"},
        FrameCase{"digit_in_the_noise",
                  [](auto& d) { d[4].snrDb = 2; },
                  {"02498970332"},
                  true,
                  "only 2.0 dB above the noise"},
        FrameCase{"withheld", [](auto& d) { d = sentAsHeard("B00C"); }, {"00"}, false, nullptr},
        FrameCase{"two_messages",
                  [](auto& d) {
                      auto second = sentAsHeard("A123C", 3.0);
                      d.insert(d.end(), second.begin(), second.end());
                  },
                  {"02498970332", "123"},
                  false,
                  nullptr},
        // Two digits on their own are a key pressed, not a message.
        FrameCase{"stray_digits", [](auto& d) { d = sentAsHeard("12"); }, {}, false, nullptr},
        // What a voice's harmonics made of the old receiver: tones that
        // form no message are none, not an incomplete one.
        FrameCase{"stars_with_gaps",
                  [](auto& d) {
                      d = sentAsHeard("*******");
                      for (std::size_t k : {5, 2}) drop(d, k);
                  },
                  {},
                  false,
                  nullptr},
        FrameCase{
            "three_digits_unframed", [](auto& d) { d = sentAsHeard("318"); }, {}, false, nullptr},
        FrameCase{
            "a_start_and_two_digits", [](auto& d) { d = sentAsHeard("A31"); }, {}, false, nullptr},
        FrameCase{
            "framing_without_a_digit", [](auto& d) { d = sentAsHeard("AC"); }, {}, false, nullptr},
        FrameCase{"number_digits_off_any_clock",
                  [](auto& d) {
                      d = sentAsHeard("A0249897C");
                      for (std::size_t k = 2; k + 1 < d.size(); ++k) {
                          d[k].start += 700 * (k % 3);
                          d[k].end += 700 * (k % 3);
                      }
                      d.front().digit = '5';  // and no start digit
                  },
                  {},
                  false,
                  nullptr},
        // A number whose start and end the line lost is still a message.
        FrameCase{"six_digits_unframed",
                  [](auto& d) { d = sentAsHeard("053212"); },
                  {"053212"},
                  true,
                  "no start digit"},
        FrameCase{"nothing", [](auto& d) { d.clear(); }, {}, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Framing, AReasonCodeIsNotANumber) {
    const auto found = FrameDtmfMessages(sentAsHeard("D1C"), 7200);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message.number, "");
    EXPECT_EQ(found[0].message.numberAbsent, "1");
    EXPECT_FALSE(found[0].message.incomplete);
}

// ---- The whole analysis on recordings.

struct RecordingCase {
    const char* name;
    std::function<SignalSet()> make;
    const char* verdict;
    const char* heard;                // the message's number, or heard when incomplete
    const char* reason;               // a part of the verdict's words; nullptr: no check
    std::vector<const char*> causes;  // kinds that must be among them
};

SignalSet generated(const std::function<void(cidgen::Plan&)>& change) {
    cidgen::Plan plan;
    plan.standard = cidgen::Standard::Dtmf;
    plan.message = {"02498970332", "", ""};
    change(plan);
    return recorded(plan);
}

// Digits written here, normalized as the recorder saves them.
SignalSet written(const std::vector<dtmfaudio::Digit>& sent, const dtmfaudio::Line& line) {
    SignalSet set;
    auto ch = dtmfaudio::channels(sent, line);
    for (int c = 0; c < kChannels; ++c) {
        capture::msDc(ch[c]);
        set.channels[c] = std::move(ch[c]);
        set.names[c] = "sinyal" + std::to_string(c) + ".dat";
    }
    return set;
}

std::vector<dtmfaudio::Digit> withDigit(std::size_t k, double gain, double seconds = 0.06) {
    auto d = dtmfaudio::digits(kSent);
    d[k].gain = gain;
    d[k].seconds = seconds;
    return d;
}

void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class DtmfRecording : public testing::TestWithParam<RecordingCase> {};

TEST_P(DtmfRecording, NeverValidWithADigitInDoubt) {
    const auto& c = GetParam();
    const auto a = Analyse(c.make(), std::nullopt);
    EXPECT_STREQ(VerdictName(a.verdict), c.verdict) << a.reason;
    ASSERT_EQ(a.messages.size(), 1u) << a.reason;
    const auto& m = a.messages.front().message;
    EXPECT_EQ(m.incomplete ? m.heard : m.number, c.heard) << a.reason;
    EXPECT_EQ(m.incomplete, std::string(c.verdict) == "incomplete");
    if (c.reason) {
        EXPECT_NE(a.reason.find(c.reason), std::string::npos) << a.reason;
    }
    std::string kinds;
    for (const auto& cause : a.causes) kinds += cause.kind + ": " + cause.text + "\n";
    for (const char* kind : c.causes)
        EXPECT_NE(kinds.find(std::string(kind) + ": "), std::string::npos) << kinds;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, DtmfRecording,
    testing::Values(RecordingCase{"generated",
                                  [] { return generated([](cidgen::Plan&) {}); },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {}},
                    // The generator's noise over the whole band against a burst of 50
                    // steps' peak: about 2 dB, where the receiver holds to about -4 dB
                    // (bench/decode_curve).
                    RecordingCase{"generated_in_noise_seed_1",
                                  [] { return generated([](cidgen::Plan& p) { p.noise = 15; }); },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {}},
                    RecordingCase{"generated_in_noise_seed_2",
                                  [] {
                                      return generated([](cidgen::Plan& p) {
                                          p.noise = 15;
                                          p.seed = 2;
                                      });
                                  },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {}},
                    RecordingCase{"generated_in_noise_at_7000",
                                  [] {
                                      return generated([](cidgen::Plan& p) {
                                          p.noise = 15;
                                          p.seed = 3;
                                          p.rate = 7000;
                                      });
                                  },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {}},
                    RecordingCase{"written",
                                  [] { return written(dtmfaudio::digits(kSent), {}); },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {}},
                    // The sixth digit sent, the number's fifth, lost on the line.
                    RecordingCase{"digit_lost",
                                  [] { return written(withDigit(5, 0), {}); },
                                  "incomplete",
                                  "0249?970332",
                                  "digit 5 missing",
                                  {"incomplete"}},
                    RecordingCase{"digit_lost_in_noise",
                                  [] {
                                      dtmfaudio::Line line;
                                      line.noise = 10;
                                      return written(withDigit(5, 0), line);
                                  },
                                  "incomplete",
                                  "0249?970332",
                                  "digit 5 missing",
                                  {"incomplete"}},
                    // 16 dB under the others: heard, but not to be trusted.
                    RecordingCase{"digit_weakened",
                                  [] { return written(withDigit(5, 0.16), {}); },
                                  "incomplete",
                                  "02498970332",
                                  "digit 5 ('8') uncertain",
                                  {"incomplete"}},
                    // 25 ms: nearer the 23 ms a receiver must not take as a
                    // digit than the 40 ms it must; lost, its slot says so.
                    RecordingCase{"digit_cut_short",
                                  [] { return written(withDigit(3, 1, 0.025), {}); },
                                  "incomplete",
                                  "02?98970332",
                                  "digit 3 missing",
                                  {"incomplete"}},
                    RecordingCase{"start_digit_lost",
                                  [] { return written(withDigit(0, 0), {}); },
                                  "incomplete",
                                  "02498970332",
                                  "no start digit",
                                  {"incomplete"}},
                    // A device at 7450 and tones 1.5 % low: they imply 7450 / 0.985 =
                    // 7563, outside the device's range, and decode there.
                    RecordingCase{"rate_outside_the_range",
                                  [] {
                                      dtmfaudio::Line line;
                                      line.rate = 7450;
                                      line.toneScale = 0.985;
                                      return written(dtmfaudio::digits(kSent), line);
                                  },
                                  "valid",
                                  "02498970332",
                                  nullptr,
                                  {"rate"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Real DTMF tones that form no message (three digits, no framing): one
// event, no message, and neither the verdict nor a cause speaks of them.
TEST(DtmfRecording, TonesThatFormNoMessageAreOneEvent) {
    const auto a = Analyse(written(dtmfaudio::digits("318"), {}), std::nullopt);
    EXPECT_TRUE(a.messages.empty());
    EXPECT_STRNE(VerdictName(a.verdict), "incomplete") << a.reason;
    EXPECT_EQ(a.dtmfDigits[1], 3u);
    const auto like = std::count_if(a.events.begin(), a.events.end(), [](const LineEvent& e) {
        return e.kind == EventKind::DtmfLike;
    });
    EXPECT_EQ(like, 1);
    for (const auto& e : a.events) EXPECT_NE(e.kind, EventKind::Dtmf);
    for (const auto& c : a.causes) EXPECT_EQ(c.text.find("DTMF"), std::string::npos) << c.text;
}

TEST(DtmfRecording, ARateOutsideTheRangeIsSaidWithBothFigures) {
    dtmfaudio::Line line;
    line.rate = 7450;
    line.toneScale = 0.985;
    const auto a = Analyse(written(dtmfaudio::digits(kSent), line), std::nullopt);
    EXPECT_NEAR(a.rate.implied, 7450 / 0.985, 10);
    EXPECT_EQ(a.rate.hz, a.rate.implied);
    EXPECT_EQ(a.rate.method, "dtmf-grid");
    const auto cause = std::find_if(a.causes.begin(), a.causes.end(),
                                    [](const Cause& c) { return c.kind == "rate"; });
    ASSERT_NE(cause, a.causes.end());
    EXPECT_NE(cause->text.find("imply 756"), std::string::npos) << cause->text;
    EXPECT_NE(cause->text.find("6900 to 7500"), std::string::npos) << cause->text;
    EXPECT_NE(cause->text.find("read at 756"), std::string::npos) << cause->text;
    EXPECT_NE(cause->text.find("instead of the nominal 7200"), std::string::npos) << cause->text;
}

// ---- Through the line model: each condition at fixed seeds, with a clear
// margin to where the receiver gives out (about -4 dB, bench/decode_curve).

struct LineCase {
    const char* name;
    std::function<void(cidgen::Plan&, cidgen::LineModel&)> change;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineModel : public testing::TestWithParam<LineCase> {};

TEST_P(LineModel, TheWholeNumberAndValid) {
    for (const std::uint32_t seed : {1u, 2u}) {
        cidgen::Plan plan;
        plan.standard = cidgen::Standard::Dtmf;
        plan.message = {"02498970332", "", ""};
        plan.noise = 0;
        plan.amplitude = 30;
        plan.seed = seed;
        cidgen::LineModel model;
        model.snrDb = 20;
        model.seed = seed;
        GetParam().change(plan, model);
        SignalSet set;
        auto channels = cidgen::recorded(plan, cidgen::lineAudio(plan, model));
        for (int c = 0; c < kChannels; ++c) set.channels[c] = std::move(channels[c]);
        const auto a = Analyse(set, std::nullopt);
        EXPECT_STREQ(VerdictName(a.verdict), "valid") << "seed " << seed << ": " << a.reason;
        ASSERT_EQ(a.messages.size(), 1u) << "seed " << seed;
        EXPECT_EQ(a.messages.front().message.number, plan.message.number) << "seed " << seed;
        // Tones off by a factor imply the box's rate over that factor.
        const double implied = plan.rate / (1 + model.tones.frequencyPercent / 100);
        EXPECT_NEAR(a.rate.hz, implied, 0.003 * implied) << "seed " << seed;
    }
}

using Model = cidgen::LineModel;
INSTANTIATE_TEST_SUITE_P(
    Conditions, LineModel,
    testing::Values(
        LineCase{"clean", [](cidgen::Plan&, Model&) {}},
        LineCase{"snr_0_db", [](cidgen::Plan&, Model& m) { m.snrDb = 0; }},
        LineCase{"snr_0_db_at_6950",
                 [](cidgen::Plan& p, Model& m) {
                     m.snrDb = 0;
                     p.rate = 6950;
                 }},
        LineCase{"snr_0_db_at_7450",
                 [](cidgen::Plan& p, Model& m) {
                     m.snrDb = 0;
                     p.rate = 7450;
                 }},
        LineCase{"high_group_10_db_under", [](cidgen::Plan&, Model& m) { m.tones.twistDb = -10; }},
        LineCase{"high_group_6_db_over", [](cidgen::Plan&, Model& m) { m.tones.twistDb = 6; }},
        LineCase{"peak_3_steps", [](cidgen::Plan& p, Model&) { p.amplitude = 3; }},
        LineCase{"hum_as_strong_as_the_burst", [](cidgen::Plan&, Model& m) { m.humDb = 0; }},
        // 7308 / 1.015: the tones imply 7200.
        LineCase{"tones_1_5_percent_high",
                 [](cidgen::Plan& p, Model& m) {
                     m.tones.frequencyPercent = 1.5;
                     p.rate = 7200 * 1.015;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Where nothing decodes at the rate the tones imply, the file is read at
// the default, and the cause names both.
TEST(DtmfRecording, ARateOutsideTheRangeThatDecodedNothingSaysTheRateUsed) {
    const auto set = written({}, dtmfaudio::Line{});
    Analysis a;
    a.samples = set.samples();
    a.rate = {kDefaultRate, "default", 7620};
    a.channels[1].stats.rms = 5;
    const auto causes = LikelyCauses(a, set);
    ASSERT_FALSE(causes.empty());
    EXPECT_EQ(causes.front().kind, "rate");
    EXPECT_NE(causes.front().text.find("imply 7620"), std::string::npos) << causes.front().text;
    EXPECT_NE(causes.front().text.find("nominal 7200"), std::string::npos) << causes.front().text;
}

// ---- Speech, where a receiver must hear nothing: espeak-ng's voice through
// the line model at a box rate of its own, analysed whole. bench/talkoff
// measures the same over an hour; these rows hold it at fixed seeds.

struct SpeechCase {
    const char* name;
    const char* voice;  // espeak-ng's -v
    int speed, pitch;
    const char* text;
    double rate;
    double rms;                            // steps, while it sounds
    std::optional<cidgen::Standard> call;  // a caller-ID call before the speech
};

void PrintTo(const SpeechCase& c, std::ostream* os) { *os << c.name; }

// espeak-ng's WAV of the text, at kLineRate; empty where it cannot be run.
std::vector<float> spoken(const SpeechCase& c) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path();
    const auto text = dir / ("dtmf_test_speech_" + std::string(c.name) + ".txt");
    const auto wav = dir / ("dtmf_test_speech_" + std::string(c.name) + ".wav");
    std::ofstream(text) << c.text;
    const std::string command = "espeak-ng -v " + std::string(c.voice) + " -s " +
                                std::to_string(c.speed) + " -p " + std::to_string(c.pitch) +
                                " -w '" + wav.string() + "' -f '" + text.string() + "' 2>/dev/null";
    const int rc = std::system(command.c_str());
    std::ifstream in(wav, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    fs::remove(text);
    fs::remove(wav);
    if (rc != 0 || bytes.empty()) return {};
    return cidgen::atSpeechLevel(cidgen::wavAt8k(bytes), c.rms);
}

class Speech : public testing::TestWithParam<SpeechCase> {};

TEST_P(Speech, NoDtmfInIt) {
    const auto& c = GetParam();
    const auto speech = spoken(c);
    ASSERT_FALSE(speech.empty()) << "espeak-ng could not be run (scripts/install-deps.sh "
                                    "installs it)";
    cidgen::Plan plan;
    plan.rate = c.rate;
    plan.channel = 2;
    plan.noise = 0.7;
    plan.withBurst = false;
    plan.ringOnChannel0 = false;
    double speechAt = 0.5;
    if (c.call) {
        plan.withBurst = true;
        plan.ringOnChannel0 = true;
        plan.standard = *c.call;
        plan.amplitude = 30;
        plan.message = {"05321234567", *c.call == cidgen::Standard::Dtmf ? "" : "AYSE YILMAZ",
                        *c.call == cidgen::Standard::Dtmf ? "" : "12160930"};
        speechAt = plan.burstStart + 3;
    }
    plan.seconds = speechAt + double(speech.size()) / cidgen::kLineRate + 0.5;
    cidgen::LineModel model;
    model.snrDb = 30;
    auto line = cidgen::lineAudio(plan, model);
    cidgen::mixInto(line.samples, speech, static_cast<std::size_t>(speechAt * cidgen::kLineRate));
    SignalSet set;
    auto channels = cidgen::recorded(plan, line);
    for (int k = 0; k < kChannels; ++k) set.channels[k] = std::move(channels[k]);
    const auto a = Analyse(set, std::nullopt);

    std::size_t digits = 0;
    for (const auto n : a.dtmfDigits) digits += n;
    const auto dtmf = std::count_if(a.messages.begin(), a.messages.end(),
                                    [](const auto& m) { return m.standard == BurstKind::Dtmf; });
    if (!c.call) {
        EXPECT_EQ(digits, 0u);
        EXPECT_EQ(dtmf, 0);
        // No message of any standard: the FSK receivers must not frame one
        // in speech either.
        EXPECT_TRUE(a.messages.empty()) << a.reason;
        EXPECT_STRNE(VerdictName(a.verdict), "valid") << a.reason;
        return;
    }
    // The call's message, whole and valid, and nothing heard in the speech.
    EXPECT_STREQ(VerdictName(a.verdict), "valid") << a.reason;
    ASSERT_FALSE(a.messages.empty());
    EXPECT_EQ(a.messages.front().message.number, plan.message.number);
    EXPECT_EQ(dtmf, *c.call == cidgen::Standard::Dtmf ? 1 : 0);
    EXPECT_EQ(digits, *c.call == cidgen::Standard::Dtmf ? 13u : 0u);  // A, 11 digits, C
}

const char* const kEnglish =
    "Good morning, this is the service desk calling back about the line you reported "
    "last week. The engineer will come on Thursday between nine and twelve, so please "
    "make sure someone is at home.";
const char* const kTurkish =
    "Merhaba, ben teknik servisten arıyorum. Santrali ve sokağınıza giden kabloyu kontrol "
    "ettik, bizim tarafımızda bir sorun görünmüyor. Teknisyenimiz perşembe günü saat dokuz "
    "ile on iki arasında gelecek.";
const char* const kGerman =
    "Am Wochenende sind wir mit den Fahrrädern an den See gefahren. Das Wasser war noch "
    "kalt, aber die Kinder sind trotzdem geschwommen.";

INSTANTIATE_TEST_SUITE_P(
    Voices, Speech,
    testing::Values(SpeechCase{"english_male", "en+m3", 150, 40, kEnglish, 7200, 8, {}},
                    SpeechCase{"english_female_loud", "en+f3", 180, 70, kEnglish, 6950, 14, {}},
                    SpeechCase{"turkish_female", "tr+f3", 140, 60, kTurkish, 7450, 8, {}},
                    SpeechCase{"turkish_male_quiet", "tr+m3", 190, 35, kTurkish, 7100, 3, {}},
                    SpeechCase{"german_male", "de+m3", 160, 50, kGerman, 7300, 10, {}},
                    SpeechCase{"after_a_v23_call", "tr+f3", 160, 60, kTurkish, 7000, 10,
                               cidgen::Standard::V23},
                    SpeechCase{"after_a_bell202_call", "en+m3", 160, 40, kEnglish, 7400, 10,
                               cidgen::Standard::Bell202},
                    SpeechCase{"after_a_dtmf_call", "de+f3", 160, 60, kGerman, 7200, 10,
                               cidgen::Standard::Dtmf}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inspect
