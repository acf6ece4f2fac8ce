/*
 * Draws the recording as SVG text: one chart of all channels over the whole file, then a picture
 * per burst with its waveform above its spectrogram. DrawPictures runs the other two drawing
 * functions and gives each result a file name and a caption. Traces are made a pixel column at a
 * time from the lowest and highest sample in it, so that a short spike still shows in a long file.
 * Later shapes cover earlier ones, so the order of the drawing calls matters: shading, then
 * traces, then marks. The spectrogram is computed with FFTW and placed in the SVG as a PNG, with
 * the frequency lines on top.
 */
#include "inspect/writers/pictures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>

#include "inspect/writers/svg_canvas.h"

namespace inspect {
namespace {

// Margins in pixels around the plots; a picture 1400 wide leaves 1400 - 70 - 20 = 1310 columns.
// The left one has to hold the channel and frequency labels.
constexpr int kLeft = 70, kRight = 20, kTop = 30, kBottom = 40;
constexpr int kLegend = 26;  // the overview's key below its time axis
constexpr Rgb kBlack{0, 0, 0}, kRed{255, 0, 0}, kFrame{200, 200, 200};
constexpr Rgb kEnvelope{120, 150, 220}, kTrace{20, 40, 140};

// Each kind of event in a colour of its own; bursts that nothing explains in grey.
Rgb eventColour(EventKind kind) {
    // With no default case, a compiler can warn about a kind that is missing here. The page's
    // style repeats these colours in hex, 190, 230, 190 being #bee6be, so change both together.
    // All but Step are pale because the trace is drawn over them.
    switch (kind) {
        case EventKind::Ring:
            return {190, 230, 190};
        case EventKind::Alert:
            return {220, 190, 245};
        case EventKind::Step:
            return {230, 110, 0};
        case EventKind::Fsk:
            return {255, 220, 150};
        case EventKind::Dtmf:
            return {180, 215, 255};
        case EventKind::DtmfLike:  // not caller ID: as the bursts nothing explains
            return {220, 220, 220};
    }
    return {220, 220, 220};
}
constexpr Rgb kOtherBurst{220, 220, 220};

// The values go through C varargs: each must match its pattern, and a std::string cannot be
// passed. Text beyond 511 characters is cut, so long text is better appended to the result, as
// DrawOverview does with the reason.
std::string format(const char* pattern, auto... values) {
    char buf[512];
    std::snprintf(buf, sizeof buf, pattern, values...);
    return buf;
}

// Lays the entries out from left to right. The lambda holds x by reference and moves it on after
// each entry: "other burst" has 11 characters and takes 30 + 77 = 107 pixels. Kinds drawn as thin
// marks get a narrow bar instead of a swatch.
void legend(SvgCanvas& p, int y) {
    double x = kLeft;
    const auto key = [&](Rgb colour, const std::string& text, bool line) {
        if (line) {
            p.fill(x + 6, y + 2, 3, 12, colour);
        } else {
            p.fill(x, y + 2, 16, 12, colour);
        }
        p.text(x + 22, y + 8, text);
        // The viewer's sans-serif at 12 px: about 7 px a character.
        x += 30 + 7.0 * static_cast<double>(text.size());
    };
    for (const auto kind :
         {EventKind::Ring, EventKind::Alert, EventKind::Step, EventKind::Fsk, EventKind::Dtmf})
        key(eventColour(kind), EventKindName(kind), kind == EventKind::Step);
    key(kOtherBurst, "other burst", false);
    key(kRed, "samples left raw", true);
}

// The first sample of pixel column x of width, over total samples: in 64
// bits, as total × x passes 2³² for the longest files where std::size_t
// has 32 (WebAssembly's).
std::size_t columnStart(std::size_t total, int x, int width) {
    // Rounds down, and one column ends where the next starts, so no sample is lost or counted
    // twice: 10 samples in 4 columns start at 0, 2, 5 and 7, and x = width gives 10, the end. With
    // fewer samples than columns, neighbours share a start, and callers have to widen the range to
    // one sample.
    return static_cast<std::size_t>(static_cast<std::uint64_t>(total) *
                                    static_cast<std::uint64_t>(x) /
                                    static_cast<std::uint64_t>(width));
}

// Two decimals below ten seconds, one from there on: 9.50 s, but 12.3 s.
std::string seconds(double s) { return format(s < 10 ? "%.2f s" : "%.1f s", s); }

// right and bottom are the last pixel inside the box, not the edge after it: left 70 and width
// 1310 give 1379.
struct Box {
    double left, top, width, height;
    double right() const { return left + width - 1; }
    double bottom() const { return top + height - 1; }
};

// Six ticks at equal steps, so 0 to 60 s is marked every 12 s. The half pixel centres a one-pixel
// line on its pixel; without it the line would blur over two.
void timeAxis(SvgCanvas& p, const Box& plot, double from, double to) {
    for (int i = 0; i <= 5; ++i) {
        const double x = plot.left + plot.width * i / 5;
        p.line(x + 0.5, plot.bottom(), x + 0.5, plot.bottom() + 4, kBlack);
        p.text(x, plot.bottom() + 14, seconds(from + (to - from) * i / 5), Anchor::Middle);
    }
}

}  // namespace

// Stacks the channels in rows over one time axis. The traces show the samples as recorded, 0 to
// 255, not the high-passed signal that DrawBurst uses.
std::string DrawOverview(const Analysis& a, const SignalSet& set) {
    const int width = 1400, rowHeight = 160;
    SvgCanvas p(width, kTop + kChannels * rowHeight + kBottom + kLegend);
    p.text(width / 2.0, 14,
           format("%zu samples a channel at %.1f samples/s: ", a.samples, a.rate.hz) + a.reason,
           Anchor::Middle);
    const int plotWidth = width - kLeft - kRight;
    for (int c = 0; c < kChannels; ++c) {
        const Box plot{kLeft, double(kTop + c * rowHeight + 5), double(plotWidth),
                       double(rowHeight - 10)};
        p.frame(plot.left, plot.top, plot.width, plot.height, kFrame);
        p.text(kLeft - 6, plot.top + plot.height / 2, format("ch %d", c), Anchor::End);
        const auto& s = set.channels[c];
        // Turns a sample value into a height on the picture; SVG counts y downwards, so larger
        // values get a smaller y.
        const auto y = [&](double v) { return plot.bottom() - v * plot.height / 255.0; };
        // Takes sample positions, not seconds, so events are multiplied by the rate first. The
        // width is at least one pixel: in a file of 1000000 samples, 100 of them cover about 0.13
        // pixel and would vanish.
        const auto shade = [&](double from, double to, Rgb colour) {
            const double x0 = plot.left + std::floor(from * plotWidth / s.size());
            const double x1 = plot.left + std::floor(to * plotWidth / s.size());
            p.fill(x0, plot.top, std::max(1.0, x1 - x0), plot.height, colour);
        };
        const auto& report = a.channels[c];
        // Only bursts that no receiver explained are shaded grey. Events come after them and so
        // cover the grey where both overlap.
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k)
            if (report.burstKinds[k] == BurstKind::Unknown)
                shade(report.stats.bursts[k].start, report.stats.bursts[k].end, kOtherBurst);
        for (const auto& e : a.events)
            if (e.channel == c && e.kind != EventKind::Step)
                shade(e.start * a.rate.hz, e.end * a.rate.hz, eventColour(e.kind));
        std::vector<SvgCanvas::Column> envelope, rmsBand, raw;
        for (int x = 0; x < plotWidth && !s.empty(); ++x) {
            const std::size_t from = columnStart(s.size(), x, plotWidth);
            // At least one sample a column, also where the file has fewer samples than the plot
            // has pixels. It never passes the end of the file, so n below is the number of samples
            // really read and is not zero.
            const std::size_t to = std::max(from + 1, columnStart(s.size(), x + 1, plotWidth));
            // The limits start at the opposite ends, so the first sample sets both.
            int lo = 255, hi = 0;
            double sum = 0, sq = 0;
            bool clipped = false;
            for (std::size_t i = from; i < to && i < s.size(); ++i) {
                lo = std::min<int>(lo, s[i]);
                hi = std::max<int>(hi, s[i]);
                sum += s[i];
                sq += double(s[i]) * s[i];
                clipped |= s[i] <= 2 || s[i] >= 253;
            }
            const double n = double(to - from), mean = sum / n;
            // The mean of the squares less the square of the mean: for 126 and 130 that is 16388 -
            // 16384 = 4, an RMS of 2 about 128. Rounding can bring the difference just below zero,
            // and the max keeps sqrt from returning NaN.
            const double rms = std::sqrt(std::max(0.0, sq / n - mean * mean));
            const double px = plot.left + x;
            envelope.push_back({px, y(hi), y(lo)});
            rmsBand.push_back({px, y(mean + rms), y(mean - rms)});
            // A column with even one sample at 0-2 or 253-255 gets a red mark at the top of its
            // row.
            if (clipped) raw.push_back({px, plot.top, plot.top + 5});
        }
        p.columns(envelope, kEnvelope);
        p.columns(rmsBand, kTrace);
        p.columns(raw, kRed);
        // Steps last: a line over the trace, they last no time.
        for (const auto& e : a.events)
            if (e.channel == c && e.kind == EventKind::Step && !s.empty()) {
                // The bar is three pixels wide and centred on the step's column.
                const double x = plot.left + std::floor(e.start * a.rate.hz * plotWidth / s.size());
                p.fill(x - 1, plot.top, 3, plot.height, eventColour(e.kind));
            }
    }
    // One box over all the rows, so the axis lands below the last channel and serves them all.
    timeAxis(p, Box{kLeft, kTop, double(plotWidth), double(kChannels * rowHeight)}, 0,
             a.samples / a.rate.hz);
    legend(p, kTop + kChannels * rowHeight + kBottom - 6);
    return p.str();
}

namespace {

// 256-point Hann frames, a column per pixel, coloured over the 60 dB below
// the loudest line; one row per FFT bin, from the highest at the top.
std::string spectrogramPng(const std::vector<float>& hp, std::size_t from, std::size_t n,
                           int columnsWide) {
    // This kFrame is the frame length and hides the colour of that name inside the function. The
    // transform yields 129 bins; the last, at half the sample rate, is not drawn, which leaves 128
    // rows.
    constexpr int kFrame = 256, kRows = kFrame / 2;
    // FFTW's own allocator aligns the buffers for its fast code, and such memory must go back
    // through fftw_free, which the deleters see to.
    std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(kFrame), &fftw_free);
    std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(kFrame / 2 + 1),
                                                            &fftw_free);
    // The plan is tied to these two buffers and is run again for each column after in is refilled.
    // FFTW's planner is not thread-safe, only fftw_execute is, so drawing bursts in parallel would
    // need a lock around making and destroying plans.
    fftw_plan plan = fftw_plan_dft_r2c_1d(kFrame, in.get(), out.get(), FFTW_ESTIMATE);
    std::vector<double> db(static_cast<std::size_t>(columnsWide) * kRows);
    double loudest = -1e9;
    for (int x = 0; x < columnsWide; ++x) {
        const std::size_t centre = from + columnStart(n, x, columnsWide);
        for (int k = 0; k < kFrame; ++k) {
            // The frame is centred on the column's first sample. The indices are unsigned, so the
            // test comes before the subtraction: with centre 100, k = 0 would fall below zero and
            // takes sample 0 instead. Past the end of the signal zeros are used.
            const std::size_t i = centre + k >= kFrame / 2 ? centre + k - kFrame / 2 : 0;
            // The window falls to zero at both ends of the frame, which keeps the cut edges from
            // smearing a tone over many bins.
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (kFrame - 1));
            in.get()[k] = (i < hp.size() ? hp[i] : 0) * w;
        }
        fftw_execute(plan);
        for (int k = 0; k < kRows; ++k) {
            const double power =
                out.get()[k][0] * out.get()[k][0] + out.get()[k][1] * out.get()[k][1];
            // The small addend keeps the logarithm finite for silence, with a floor of -90 dB. The
            // values are stored because colours depend on the loudest one, known only after the
            // last column.
            db[static_cast<std::size_t>(k) * columnsWide + x] = 10 * std::log10(power + 1e-9);
            loudest = std::max(loudest, db[static_cast<std::size_t>(k) * columnsWide + x]);
        }
    }
    fftw_destroy_plan(plan);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(db.size() * 3);
    for (int row = 0; row < kRows; ++row)
        for (int x = 0; x < columnsWide; ++x) {
            const double d = db[static_cast<std::size_t>(kRows - 1 - row) * columnsWide + x];
            // Maps the 60 dB below the loudest value to 0 to 1 and clamps what is fainter. A value
            // 30 dB down gives v = 0.5 and the colour 180, 63, 105; the loudest gives 255, 255,
            // 80.
            const double v = std::clamp((d - loudest + 60) / 60, 0.0, 1.0);
            rgb.push_back(static_cast<std::uint8_t>(255 * std::sqrt(v)));
            rgb.push_back(static_cast<std::uint8_t>(255 * v * v));
            rgb.push_back(static_cast<std::uint8_t>(80 + 100 * v * (1 - v)));
        }
    return EncodePng(rgb, columnsWide, kRows);
}

}  // namespace

// A burst index out of range throws from at(); the channel is not checked, so the caller has to
// pass a valid one.
std::string DrawBurst(const Analysis& a, const SignalSet& set, int channel, std::size_t burst) {
    const auto& b = a.channels[channel].stats.bursts.at(burst);
    const double rate = a.rate.hz;
    // A little of the quiet on either side.
    const auto margin = static_cast<std::size_t>(0.1 * rate);
    // Compared before subtracting, since an unsigned result below zero would wrap to a huge
    // position. At 8000 samples/s the margin is 800 samples.
    const std::size_t from = b.start > margin ? b.start - margin : 0;
    const std::size_t to = std::min(set.samples(), b.end + margin);
    // Indexed below up to set.samples(), so the high-passed signal has to be as long as the
    // recording.
    const auto& hp = a.highPassed[channel];

    const int width = 1400, waveHeight = 150, spectrogramHeight = 400;
    const int plotWidth = width - kLeft - kRight;
    SvgCanvas p(width, kTop + waveHeight + 10 + spectrogramHeight + kBottom);
    const char* kind = StandardName(a.channels[channel].burstKinds[burst]);
    p.text(width / 2.0, 14,
           format("channel %d, burst %.3f – %.3f s, RMS %.1f steps, SNR %.1f dB%s%s", channel,
                  b.start / rate, b.end / rate, b.rms, b.snrDb, *kind ? ", tones: " : "", kind),
           Anchor::Middle);

    // The waveform, high-passed.
    const Box wave{kLeft, kTop, double(plotWidth), waveHeight};
    p.frame(wave.left, wave.top, wave.width, wave.height, kFrame);
    // Starting from 1 keeps the scale finite for a silent stretch and stops faint noise of less
    // than one step from being blown up to full height.
    float peak = 1;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(hp[i]));
    const std::size_t n = to - from;
    std::vector<SvgCanvas::Column> trace;
    const double mid = wave.top + wave.height / 2, scale = wave.height / 2.0 / peak;
    for (int x = 0; x < plotWidth; ++x) {
        const std::size_t i0 = from + columnStart(n, x, plotWidth),
                          i1 = std::max(i0 + 1, from + columnStart(n, x + 1, plotWidth));
        // Both limits start at zero, so each column reaches the middle line and the wave looks
        // filled, unlike the overview's envelope.
        float lo = 0, hi = 0;
        for (std::size_t i = i0; i < i1 && i < to; ++i)
            lo = std::min(lo, hp[i]), hi = std::max(hi, hp[i]);
        trace.push_back({wave.left + x, mid - hi * scale, mid - lo * scale});
    }
    p.columns(trace, kTrace);

    const Box spectrogram{kLeft, double(kTop + waveHeight + 10), double(plotWidth),
                          spectrogramHeight};
    p.png(spectrogram.left, spectrogram.top, spectrogram.width, spectrogram.height,
          spectrogramPng(hp, from, n, plotWidth));
    const double nyquist = rate / 2;
    // Zero lies on the bottom pixel and half the sample rate on the top one: at 8000 samples/s,
    // 1000 Hz is a quarter of the way up.
    const auto fy = [&](double f) {
        return spectrogram.bottom() - f / nyquist * (spectrogram.height - 1);
    };
    // These four lines cross the whole plot and carry labels. The eight frequencies after them get
    // only short unlabelled marks at both edges, which leaves the signal between them uncovered.
    for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) {
        p.line(spectrogram.left, fy(f), spectrogram.right(), fy(f), {255, 80, 80}, "4 2");
        p.text(kLeft - 6, fy(f), format("%.0f Hz", f), Anchor::End);
    }
    for (double f : {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0}) {
        p.line(spectrogram.left, fy(f), spectrogram.left + 30, fy(f), {80, 200, 80}, "1 2");
        p.line(spectrogram.right() - 30, fy(f), spectrogram.right(), fy(f), {80, 200, 80}, "1 2");
    }
    // Labels count from the start of the file, not of the burst, so they agree with the times in
    // the report.
    timeAxis(p, spectrogram, from / rate, to / rate);
    return p.str();
}

// The overview must stay first, because HtmlReport puts the first picture it is given under that
// heading. Channels count from 0 and bursts from 1 in the file names, so channel 0's first burst
// is burst-ch0-1.svg, while DrawBurst gets the index from 0.
std::vector<Picture> DrawPictures(const Analysis& a, const SignalSet& set) {
    std::vector<Picture> pictures;
    pictures.push_back(
        {"overview.svg", "The four channels over the whole file", DrawOverview(a, set)});
    for (int c = 0; c < kChannels; ++c) {
        const auto& report = a.channels[c];
        for (std::size_t b = 0; b < report.stats.bursts.size(); ++b) {
            const auto& burst = report.stats.bursts[b];
            const char* kind = StandardName(report.burstKinds[b]);
            pictures.push_back(
                {"burst-ch" + std::to_string(c) + "-" + std::to_string(b + 1) + ".svg",
                 format("Channel %d, burst %.2f - %.2f s%s%s", c, burst.start / a.rate.hz,
                        burst.end / a.rate.hz, *kind ? ", " : "", kind),
                 DrawBurst(a, set, c, b)});
        }
    }
    return pictures;
}

}  // namespace inspect
