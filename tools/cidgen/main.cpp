// cidgen: writes a simulator signal file (four interleaved channels, one
// byte a sample) in which one channel carries a caller-ID burst; with the
// line model's options, the burst as a line impairs it, and also the four
// files as the recorder saves them or the line's audio as a WAV file.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "caller_id_burst.h"
#include "capture/block_normalize.h"
#include "capture/signal_files.h"
#include "line_model.h"
#include "line_sources.h"

namespace {

// main prints this after a bad argument and when no output is asked for. The defaults it names are
// written again as literals in main and in the parsers below, so changing one means changing both.
const char* const kUsage =
    "usage: cidgen [--standard v23|bell202|dtmf] [--number N] [--name TEXT] [--date MMDDHHMM]\n"
    "              [--rate HZ] [--seconds S] [--channel 0-3] [--at S] [--no-burst]\n"
    "              [--break-checksum] [--seed N] [--ring C:START:SECONDS[:HZ[:PEAK]]]...\n"
    "              [--step C:AT]... [--alert C:START]...\n"
    "              [--ring-indicator C:START:SECONDS[:HZ[:DUTY]]]...\n"
    "              [--ring-coupling HZ[:THIRD]] [--again S]... [--begin S]\n"
    "              [--amplitude STEPS] [--box-noise STEPS]\n"
    "              [--snr DB] [--offset PERCENT] [--bit-rate-offset PERCENT] [--twist DB]\n"
    "              [--seizure BITS] [--marks BITS]\n"
    "              [--hum DB[:HZ]] [--line-seed N] [--saved DIR] [--line-wav FILE]\n"
    "              [--speech WAV:START[:RMS]]... [--tone NAME:START:SECONDS[:PEAK]]... [OUTPUT]\n"
    "  --ring, --step, --alert and --ring-indicator put line events on channel C\n"
    "  (times in seconds); with any of them, channel 0's ring before the burst is\n"
    "  left out. A ring indicator is a ring as an opto-coupler reports it: on/off\n"
    "  pulses, one a cycle (25 Hz unless given), on for DUTY per cent of each (50).\n"
    "  A ring's PEAK is in sample steps (60); beyond the rails it clips.\n"
    "  --ring-coupling gives every --ring a third harmonic of THIRD of its\n"
    "  fundamental (0.3) and passes it through the line's coupling, two first-order\n"
    "  high-passes at HZ. --again S sends the burst once more from S (another call's\n"
    "  message); --begin S starts the recording S seconds into all of it (every\n"
    "  time given moves S earlier; what came before is not in the files).\n"
    "  --amplitude is the burst's peak and --box-noise the box's own noise (standard\n"
    "  deviation), in sample steps. The line model (line_model.h): --snr white noise\n"
    "  at that SNR in 300-3400 Hz over the burst; --offset the tones, --bit-rate-offset\n"
    "  the FSK bit rate moved; --twist the space tone over the mark tone (DTMF: high\n"
    "  group over low); --hum mains hum over the burst's power (50 Hz unless given).\n"
    "  --offset and --bit-rate-offset are independent: each moves only its own.\n"
    "  --seizure and --marks: the FSK preamble, the channel seizure's alternating\n"
    "  bits (1 or more; 300 unless given) and the mark bits before the message (180).\n"
    "  --saved DIR writes sinyal0.dat ... sinyal3.dat as the recorder saves them;\n"
    "  --line-wav FILE the burst's line at 8000 Hz, 16-bit (256 a sample step).\n"
    "  --speech adds a mono 16-bit WAV file's audio (espeak-ng's, say) to the burst's\n"
    "  line from START seconds, at RMS sample steps while it sounds (8 unless given);\n"
    "  --tone a call-progress tone (us-dial, us-ringback, us-busy, us-reorder, uk-...,\n"
    "  eu-..., tr-... dial, ringback, busy, congestion; 1khz) with its cadence, each\n"
    "  frequency peaking at PEAK steps (10 unless given). Both imply the line model.\n";

// Takes the string only if strtod consumes all of it: "25" passes, "25Hz" and "" do not.
// Infinities and NaN are refused too, since a NaN would fail range checks in confusing ways
// further on. out is written even when the result is false, so callers must test the result before
// using it.
bool toDouble(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == 0 && std::isfinite(out);
}

// The stream is closed before it is tested, because buffered bytes may fail to reach the disk only
// then. A file that could not be opened ends in the same message, as the stream's error state
// persists through write and close.
bool writeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) std::cerr << "cidgen: " << path.string() << ": could not be written\n";
    return bool(out);
}

// Mono 16-bit PCM at 8000 Hz, little-endian as WAV is.
bool writeWav(const std::string& path, const std::vector<float>& samples) {
    // The whole file is built in memory first, so the sizes in the header are known before
    // anything is written.
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    const auto data = static_cast<std::uint32_t>(2 * samples.size());
    tag("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 8 + 16 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus the samples.
    put(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);  // PCM
    put(1, 2);  // mono
    put(std::uint32_t(cidgen::kLineRate), 4);
    // Bytes a second, then bytes a frame and bits a sample: one channel of 2 bytes at 8000 Hz
    // gives 16000, 2 and 16.
    put(std::uint32_t(2 * cidgen::kLineRate), 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(data, 4);
    // At 256 to a sample step, 16 bits hold from -128 to just under 128 steps. Louder samples are
    // clamped, as the narrowing cast would otherwise wrap them to the opposite sign.
    for (float v : samples)
        put(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::clamp(std::lround(v * 256.0), -32768L, 32767L))),
            2);
    return writeFile(path, bytes.data(), bytes.size());
}

// "C:A:B…" as a channel and at least `least`, at most `most` numbers.
bool channelAndNumbers(const std::string& s, std::size_t least, std::size_t most, int& channel,
                       std::vector<double>& numbers) {
    // The channel is parsed as just another number: "1:2.5:0.8" gives {1, 2.5, 0.8}, which becomes
    // channel 1 and the numbers {2.5, 0.8}.
    std::vector<double> all;
    std::size_t from = 0;
    for (;;) {
        const auto colon = s.find(':', from);
        double v = 0;
        if (!toDouble(s.substr(from, colon - from), v)) return false;
        all.push_back(v);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    // One more than the bounds, for the channel that is still in front.
    if (all.size() < least + 1 || all.size() > most + 1) return false;
    // The range is tested before the conversion to int, which is only defined for values an int
    // can hold.
    if (all[0] < 0 || all[0] > 3 || all[0] != int(all[0])) return false;
    channel = int(all[0]);
    numbers.assign(all.begin() + 1, all.end());
    return std::all_of(numbers.begin(), numbers.end(), [](double v) { return v >= 0; });
}

// The recording begun `seconds` into the plan: every time in it moved that
// much earlier (a ring, a burst or a step before the file is cut or left out
// by the generator as it is).
void startLater(cidgen::Plan& plan, double seconds) {
    // Times may become negative here. A burst at 1 s with the recording begun at 1.5 s gets -0.5
    // s, and lineAudio then drops its first 4000 samples. The plan's length is left as it is, so
    // the files do not get shorter.
    plan.burstStart -= seconds;
    for (auto& at : plan.moreBursts) at -= seconds;
    for (auto& r : plan.rings) r.start -= seconds;
    for (auto& r : plan.ringIndicators) r.start -= seconds;
    for (auto& s : plan.steps) s.at -= seconds;
    for (auto& a : plan.alerts) a.start -= seconds;
}

// What --speech and --tone add to the line, in order.
struct Addition {
    std::vector<float> samples;  // at kLineRate
    double at = 0;               // seconds
};

// "NAME:A:B…": the name, then at least `least`, at most `most` numbers.
bool nameAndNumbers(const std::string& s, std::size_t least, std::size_t most, std::string& name,
                    std::vector<double>& numbers) {
    // The first colon ends the name, so a name or path cannot contain one itself. An empty name is
    // refused.
    const auto colon = s.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    name = s.substr(0, colon);
    numbers.clear();
    for (std::size_t from = colon + 1;;) {
        const auto next = s.find(':', from);
        double v = 0;
        // Negative values are refused here for every field, so callers only check the upper limits
        // and zero.
        if (!toDouble(s.substr(from, next - from), v) || v < 0) return false;
        numbers.push_back(v);
        if (next == std::string::npos) break;
        from = next + 1;
    }
    // The count is checked last; callers can then index the first `least` numbers freely and must
    // test the size before reading the optional ones.
    return numbers.size() >= least && numbers.size() <= most;
}

bool speechAddition(const std::string& arg, std::vector<Addition>& out) {
    std::string path;
    std::vector<double> n;
    // The path is what comes before the first colon.
    if (!nameAndNumbers(arg, 1, 2, path, n)) return false;
    // A file that cannot be opened yields no bytes, and is reported as a bad argument just as an
    // empty one is.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    if (bytes.empty()) return false;
    // wavAt8k may throw for bytes that are not the expected WAV; main catches that around this
    // call. Nothing has been added to out by then.
    out.push_back({cidgen::atSpeechLevel(cidgen::wavAt8k(bytes), n.size() > 1 ? n[1] : 8), n[0]});
    return true;
}

bool toneAddition(const std::string& arg, std::vector<Addition>& out) {
    std::string name;
    std::vector<double> n;
    // The limit of an hour bounds the memory: 3600 s at 8000 Hz is already 28.8 million samples.
    if (!nameAndNumbers(arg, 2, 3, name, n) || n[1] <= 0 || n[1] > 3600) return false;
    const auto* tone = cidgen::FindCallProgressTone(name);
    if (!tone) return false;
    out.push_back({cidgen::toneAt8k(*tone, n[1], n.size() > 2 ? n[2] : 10), n[0]});
    return true;
}

}  // namespace

// Parses the options into a plan, a line model and a list of additions, and applies the settings
// that depend on several options once all are read. It then builds the four channels and writes
// what was asked for. The result is 0 on success, 1 when a file could not be written, and 2 for
// bad arguments or when the generator throws.
int main(int argc, char** argv) {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    std::string output, savedDir, lineWav;
    cidgen::LineModel line;
    // Set by the options that need the modelled line. While it is false, the channels come from
    // the plan alone and lineAudio is not called.
    bool lineModel = false;
    double coupling = 0, third = 0.3, begin = 0;
    std::vector<Addition> additions;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        // Takes the option's value and moves i past it, so the loop does not read it as an
        // argument of its own. a still refers to the option afterwards, which is why the error
        // message names the option and not its value.
        const auto next = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        double d = 0;
        bool ok = true;
        if (a == "--standard") {
            // With the value missing, v stays empty and falls through to the last branch, which
            // refuses it.
            ok = next(v);
            if (v == "v23")
                plan.standard = cidgen::Standard::V23;
            else if (v == "bell202")
                plan.standard = cidgen::Standard::Bell202;
            else if (v == "dtmf")
                plan.standard = cidgen::Standard::Dtmf;
            else
                ok = false;
        } else if (a == "--number") {
            ok = next(plan.message.number);
        } else if (a == "--name") {
            ok = next(plan.message.name);
        } else if (a == "--date") {
            ok = next(plan.message.datetime);
        } else if (a == "--rate") {
            ok = next(v) && toDouble(v, plan.rate) && plan.rate >= 1000 && plan.rate <= 100000;
        } else if (a == "--seconds") {
            ok = next(v) && toDouble(v, plan.seconds) && plan.seconds > 0 && plan.seconds <= 600;
        } else if (a == "--at") {
            ok = next(v) && toDouble(v, plan.burstStart) && plan.burstStart >= 0;
        } else if (a == "--channel") {
            ok = next(v) && toDouble(v, d) && d >= 0 && d <= 3 && d == int(d);
            plan.channel = int(d);
        } else if (a == "--seed") {
            ok = next(v) && toDouble(v, d) && d >= 0;
            plan.seed = static_cast<std::uint32_t>(d);
        } else if (a == "--ring") {
            int c = 0;
            std::vector<double> n;
            // n holds start, seconds, then the optional frequency and peak. "1:2:0.8" becomes a
            // ring on channel 1 at 2 s for 0.8 s, at 25 Hz and a peak of 60; n[3] is only looked
            // at when four numbers were given.
            ok = next(v) && channelAndNumbers(v, 2, 4, c, n) && n[1] > 0 &&
                 (n.size() < 4 || n[3] <= 10000);
            if (ok)
                plan.rings.push_back(
                    {c, n[0], n[1], n.size() > 2 ? n[2] : 25.0, n.size() > 3 ? n[3] : 60.0});
        } else if (a == "--step") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 1, 1, c, n);
            if (ok) plan.steps.push_back({c, n[0]});
        } else if (a == "--alert") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 1, 1, c, n);
            if (ok) plan.alerts.push_back({c, n[0]});
        } else if (a == "--amplitude") {
            ok = next(v) && toDouble(v, plan.amplitude) && plan.amplitude >= 0 &&
                 plan.amplitude <= 255;
        } else if (a == "--box-noise") {
            ok = next(v) && toDouble(v, plan.noise) && plan.noise >= 0 && plan.noise <= 100;
        } else if (a == "--snr") {
            // Storing the value makes lineAudio add noise, since an empty snrDb means none. A
            // value out of range is stored as well, but the check after the chain ends the program
            // before it is used.
            ok = next(v) && toDouble(v, d) && d >= -30 && d <= 100;
            line.snrDb = d;
            lineModel = true;
        } else if (a == "--offset") {
            // Tighter than the model's own limit of kMostOffset, so a value accepted here passes
            // lineAudio's check.
            ok = next(v) && toDouble(v, line.tones.frequencyPercent) &&
                 std::abs(line.tones.frequencyPercent) <= 10;
            lineModel = true;
        } else if (a == "--bit-rate-offset") {
            ok = next(v) && toDouble(v, line.tones.bitRatePercent) &&
                 std::abs(line.tones.bitRatePercent) <= 10;
            lineModel = true;
        } else if (a == "--seizure") {
            // spandsp takes 0 for no preamble at all, its mark run included.
            ok = next(v) && toDouble(v, d) && d >= 1 && d <= 2000 && d == std::floor(d);
            line.tones.seizureBits = static_cast<int>(d);
            lineModel = true;
        } else if (a == "--marks") {
            // Unlike the seizure, the mark run may be 0. Both have to be whole numbers, as they
            // are counts of bits.
            ok = next(v) && toDouble(v, d) && d >= 0 && d <= 2000 && d == std::floor(d);
            line.tones.markBits = static_cast<int>(d);
            lineModel = true;
        } else if (a == "--twist") {
            ok = next(v) && toDouble(v, line.tones.twistDb) && std::abs(line.tones.twistDb) <= 40;
            lineModel = true;
        } else if (a == "--hum") {
            // The part before the colon is the level, the rest an optional frequency: "-20:60" is
            // hum at a hundredth of the burst's power at 60 Hz. Without a colon, find gives npos,
            // substr keeps the whole string and humHz keeps its default.
            ok = next(v);
            const auto colon = v.find(':');
            ok = ok && toDouble(v.substr(0, colon), d) && d >= -60 && d <= 20;
            line.humDb = d;
            if (ok && colon != std::string::npos)
                ok = toDouble(v.substr(colon + 1), line.humHz) && line.humHz >= 1 &&
                     line.humHz <= 1000;
            lineModel = true;
        } else if (a == "--line-seed") {
            // The upper limit is the largest 32-bit value, so the conversion below cannot
            // overflow.
            ok = next(v) && toDouble(v, d) && d >= 0 && d <= 4294967295.0;
            line.seed = static_cast<std::uint32_t>(d);
            lineModel = true;
        } else if (a == "--saved") {
            // Does not switch the line model on: the saved files are made from the four channels,
            // whichever way those were built. --line-wav does, because the audio it writes exists
            // only in the model.
            ok = next(savedDir);
        } else if (a == "--line-wav") {
            ok = next(lineWav);
            lineModel = true;
        } else if (a == "--ring-indicator") {
            int c = 0;
            std::vector<double> n;
            // The pulse frequency has to be above 0, and the duty is given in per cent but kept as
            // a fraction: 30 becomes 0.3, and 0.5 is used when it is left out.
            ok = next(v) && channelAndNumbers(v, 2, 4, c, n) && n[1] > 0 &&
                 (n.size() < 3 || n[2] > 0) && (n.size() < 4 || (n[3] >= 1 && n[3] <= 99));
            if (ok)
                plan.ringIndicators.push_back(
                    {c, n[0], n[1], n.size() > 2 ? n[2] : 25.0, n.size() > 3 ? n[3] / 100 : 0.5});
        } else if (a == "--ring-coupling") {
            ok = next(v);
            const auto colon = v.find(':');
            // Only remembered here and given to the rings after the loop, so that it also reaches
            // rings named later on the command line. A coupling of 0 stands for none, hence the
            // value must be above it.
            ok = ok && toDouble(v.substr(0, colon), coupling) && coupling > 0 && coupling <= 1000;
            if (ok && colon != std::string::npos)
                ok = toDouble(v.substr(colon + 1), third) && third >= 0 && third <= 1;
        } else if (a == "--again") {
            ok = next(v) && toDouble(v, d) && d >= 0;
            plan.moreBursts.push_back(d);
        } else if (a == "--begin") {
            // Applied after the loop for the same reason; when given twice, the last one counts.
            ok = next(v) && toDouble(v, begin) && begin >= 0;
        } else if (a == "--speech" || a == "--tone") {
            // The parsers return false for a malformed argument, while the WAV reader throws. Both
            // have to end as a bad argument here, because the try further down does not cover the
            // loop.
            try {
                ok = next(v) &&
                     (a == "--speech" ? speechAddition(v, additions) : toneAddition(v, additions));
            } catch (const std::exception&) {
                ok = false;  // not a mono 16-bit WAV
            }
            lineModel = true;
        } else if (a == "--no-burst") {
            plan.withBurst = false;
        } else if (a == "--break-checksum") {
            plan.breakChecksum = true;
        } else if (!a.empty() && a[0] != '-' && output.empty()) {
            // Only the first argument without a dash is the output. A second one falls through to
            // the error, as does an unknown option.
            output = a;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "cidgen: bad argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (!plan.rings.empty() || !plan.steps.empty() || !plan.alerts.empty() ||
        !plan.ringIndicators.empty())
        plan.ringOnChannel0 = false;
    // Only rings take the harmonic and the coupling; ring indicators are left alone.
    if (coupling > 0)
        for (auto& r : plan.rings) r.third = third, r.couplingHz = coupling;
    // Has to come before the channels are built, because lineAudio reads the burst's start from
    // the plan.
    if (begin > 0) startLater(plan, begin);
    // --saved or --line-wav alone is enough; OUTPUT may then be left out.
    if (output.empty() && savedDir.empty() && lineWav.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        // Without the line model's options, the generator's own burst, as before it.
        std::array<std::vector<std::uint8_t>, 4> channels;
        if (lineModel) {
            // The additions go in after the model has set its noise and hum, so their loudness
            // does not change the SNR's reference, which is the burst. A start of 1.5 s is sample
            // 12000; one past the line's end adds nothing, as mixInto stops there.
            auto audio = cidgen::lineAudio(plan, line);
            for (const auto& add : additions)
                cidgen::mixInto(audio.samples, add.samples,
                                static_cast<std::size_t>(add.at * cidgen::kLineRate));
            // Written before the box's resampling and quantization, with the additions included.
            if (!lineWav.empty() && !writeWav(lineWav, audio.samples)) return 1;
            channels = cidgen::channels(plan, audio);
        } else {
            channels = cidgen::channels(plan);
        }
        // Must be written before the block below, which changes the channels in place; the output
        // file holds them as the box sends them, not as the recorder saves them.
        if (!output.empty()) {
            const auto bytes = cidgen::interleave(channels);
            if (!writeFile(output, bytes.data(), bytes.size())) return 1;
        }
        if (!savedDir.empty()) {
            std::error_code error;
            // The error is not tested: if the directory could not be made, the first writeFile
            // fails and reports it. The overload with an error code keeps this from throwing.
            std::filesystem::create_directories(savedDir, error);
            for (int c = 0; c < 4; ++c) {
                // The same step recorded() takes for each channel, done here on the channels
                // already built, so the line is not computed twice.
                capture::msDc(channels[c]);
                const auto path = std::filesystem::path(savedDir) / capture::kSignalFileNames[c];
                if (!writeFile(path, channels[c].data(), channels[c].size())) return 1;
            }
        }
    } catch (const std::exception& e) {
        // Reached, for example, when the message cannot be sent in the chosen standard or
        // lineAudio refuses a value.
        std::cerr << "cidgen: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
