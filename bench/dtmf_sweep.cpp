// A quick DTMF curve: generated DTMF caller ID in white noise (band-limited
// to 300-3400 Hz) at a list of signal-to-noise ratios, each case through the
// inspector's analysis and through multimon-ng on the same line audio.
// SNR is the burst's power (first tone to last, gaps included) over the
// noise's. Prints, per SNR: cases, exact and valid, valid but wrong,
// incomplete, and multimon-ng's exact count.
//
//   build/bench/dtmf_sweep [CASES] [SNR...]

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "caller_id_burst.h"
#include "capture/block_normalize.h"
#include "inspect/analysis.h"

namespace {

// A windowed-sinc band-pass, 300-3400 Hz.
std::vector<double> bandPass(double rate) {
    const int taps = 101;
    std::vector<double> h(taps);
    const auto lowPass = [&](double fc, int n) {
        const double x = n - (taps - 1) / 2.0;
        const double w = 2 * fc / rate;
        return x == 0 ? w : std::sin(std::numbers::pi * w * x) / (std::numbers::pi * x);
    };
    for (int n = 0; n < taps; ++n) {
        const double win = 0.54 - 0.46 * std::cos(2 * std::numbers::pi * n / (taps - 1));
        h[n] = (lowPass(3400, n) - lowPass(300, n)) * win;
    }
    return h;
}

std::vector<float> resample(const std::vector<float>& in, double ratio) {
    std::vector<float> out(static_cast<std::size_t>(in.size() * ratio) + 64);
    SRC_DATA d{};
    d.data_in = in.data();
    d.input_frames = static_cast<long>(in.size());
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size());
    d.src_ratio = ratio;
    src_simple(&d, SRC_SINC_MEDIUM_QUALITY, 1);
    out.resize(static_cast<std::size_t>(d.output_frames_gen));
    return out;
}

// multimon-ng's digits on the channel's bytes.
std::string multimon(const std::vector<std::uint8_t>& channel, double rate) {
    std::vector<float> x(channel.size());
    double mean = 0;
    for (auto v : channel) mean += v;
    mean /= std::max<std::size_t>(1, channel.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(channel[i] - mean);
    const auto y = resample(x, 22050 / rate);
    const std::string raw = "/tmp/dtmf_sweep.raw";
    FILE* f = std::fopen(raw.c_str(), "wb");
    for (float v : y) {
        const auto s = static_cast<std::int16_t>(std::clamp(v * 256.0f, -32768.0f, 32767.0f));
        std::fwrite(&s, 2, 1, f);
    }
    std::fclose(f);
    FILE* p = popen(("multimon-ng -q -a DTMF -t raw " + raw + " 2>/dev/null").c_str(), "r");
    std::string digits;
    char line[256];
    while (std::fgets(line, sizeof line, p))
        if (std::string s = line; s.rfind("DTMF: ", 0) == 0) digits += s[6];
    pclose(p);
    return digits;
}

}  // namespace

int main(int argc, char** argv) {
    const int cases = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<double> snrs;
    for (int i = 2; i < argc; ++i) snrs.push_back(std::atof(argv[i]));
    if (snrs.empty()) snrs = {8, 6, 4, 2, 0, -2, -4};
    std::printf("%6s %5s %6s %6s %10s %6s %9s\n", "snr_db", "cases", "exact", "wrong", "incomplete",
                "other", "multimon");
    for (const double snr : snrs) {
        int exact = 0, wrong = 0, incomplete = 0, other = 0, mm = 0;
        for (int k = 0; k < cases; ++k) {
            std::mt19937 random(1000 + k);
            std::string number;
            for (int i = 0; i < 11; ++i) number += char('0' + random() % 10);
            double rate = 6950 + (random() % 501);
            if (std::getenv("SWEEP_RATE")) rate = std::atof(std::getenv("SWEEP_RATE"));
            const auto audio =
                cidgen::resample(cidgen::burstAt8k(cidgen::Standard::Dtmf, {number, "", ""}), rate);
            float peak = 1;
            for (float v : audio) peak = std::max(peak, std::abs(v));
            const double amplitude = 40;
            std::size_t first = audio.size(), last = 0;
            for (std::size_t i = 0; i < audio.size(); ++i)
                if (std::abs(audio[i]) > 0.01f * peak) first = std::min(first, i), last = i;
            double power = 0;
            for (std::size_t i = first; i <= last; ++i)
                power += std::pow(amplitude * audio[i] / peak, 2);
            power /= std::max<std::size_t>(1, last + 1 - first);
            const auto total = static_cast<std::size_t>(3 * rate);
            const auto at = static_cast<std::size_t>(0.6 * rate);
            // Band-limited noise of the power asked.
            std::normal_distribution<double> g(0, 1);
            std::vector<double> white(total + 200), noise(total);
            for (auto& v : white) v = g(random);
            const auto h = bandPass(rate);
            double np = 0;
            for (std::size_t i = 0; i < total; ++i) {
                double acc = 0;
                for (std::size_t t = 0; t < h.size(); ++t) acc += h[t] * white[i + t];
                noise[i] = acc;
                np += acc * acc;
            }
            np /= total;
            const double scale = std::sqrt(power / std::pow(10, snr / 10) / np);
            inspect::SignalSet set;
            for (int c = 0; c < inspect::kChannels; ++c) {
                std::vector<std::uint8_t> ch(total);
                for (std::size_t i = 0; i < total; ++i) {
                    double v = 148 + (c == 1 ? scale * noise[i] : g(random) * 1.5);
                    if (c == 1 && i >= at && i - at < audio.size())
                        v += amplitude * audio[i - at] / peak;
                    ch[i] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
                }
                capture::msDc(ch);
                set.channels[c] = std::move(ch);
                set.names[c] = "sinyal" + std::to_string(c) + ".dat";
            }
            const auto a = inspect::Analyse(set, std::nullopt);
            const bool valid = a.verdict == inspect::Verdict::Valid;
            const bool right = !a.messages.empty() && a.messages.front().message.number == number;
            if (valid && right) {
                ++exact;
            } else if (valid) {
                ++wrong;
                std::fprintf(stderr, "WRONG snr %.0f case %d: sent %s got %s\n", snr, k,
                             number.c_str(), a.messages.front().message.number.c_str());
            } else if (a.verdict == inspect::Verdict::Incomplete) {
                ++incomplete;
                if (std::getenv("SWEEP_VERBOSE"))
                    std::fprintf(stderr, "incomplete snr %.0f case %d: sent %s: %s\n", snr, k,
                                 number.c_str(), a.reason.c_str());
            } else {
                ++other;
                if (std::getenv("SWEEP_VERBOSE"))
                    std::fprintf(stderr, "other snr %.0f case %d rate %.0f (%s %.0f): %s\n", snr, k,
                                 rate, a.rate.method.c_str(), a.rate.hz, a.reason.c_str());
            }
            if (!std::getenv("SWEEP_NO_MULTIMON") &&
                multimon(set.channels[1], rate).find("A" + number + "C") != std::string::npos)
                ++mm;
        }
        std::printf("%6.1f %5d %6d %6d %10d %6d %9d\n", snr, cases, exact, wrong, incomplete, other,
                    mm);
        std::fflush(stdout);
    }
}
