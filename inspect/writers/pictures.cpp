#include "inspect/writers/pictures.h"

#include <fftw3.h>

#include <QBuffer>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>

namespace inspect {
namespace {

constexpr int kLeft = 70, kRight = 20, kTop = 30, kBottom = 40;
constexpr int kLegend = 26;  // the overview's key below its time axis

// Each kind of event in a colour of its own; bursts that nothing explains in grey.
QColor eventColour(EventKind kind) {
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
const QColor kOtherBurst(220, 220, 220);

void legend(QPainter& p, int y) {
    int x = kLeft;
    const auto key = [&](const QColor& colour, const QString& text, bool line) {
        if (line) {
            p.fillRect(QRect(x + 6, y + 2, 3, 12), colour);
        } else {
            p.fillRect(QRect(x, y + 2, 16, 12), colour);
        }
        p.setPen(Qt::black);
        p.drawText(QRect(x + 22, y, 200, 16), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += 30 + p.fontMetrics().horizontalAdvance(text);
    };
    for (const auto kind :
         {EventKind::Ring, EventKind::Alert, EventKind::Step, EventKind::Fsk, EventKind::Dtmf})
        key(eventColour(kind), EventKindName(kind), kind == EventKind::Step);
    key(kOtherBurst, QStringLiteral("other burst"), false);
    key(Qt::red, QStringLiteral("samples left raw"), true);
}

QString seconds(double s) { return QString::number(s, 'f', s < 10 ? 2 : 1) + " s"; }

void timeAxis(QPainter& p, const QRect& plot, double from, double to) {
    p.setPen(Qt::black);
    for (int i = 0; i <= 5; ++i) {
        const int x = plot.left() + plot.width() * i / 5;
        p.drawLine(x, plot.bottom(), x, plot.bottom() + 4);
        p.drawText(QRect(x - 50, plot.bottom() + 6, 100, 16), Qt::AlignHCenter,
                   seconds(from + (to - from) * i / 5));
    }
}

}  // namespace

QImage DrawOverview(const Analysis& a, const SignalSet& set) {
    const int width = 1400, rowHeight = 160;
    QImage image(width, kTop + kChannels * rowHeight + kBottom + kLegend, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.drawText(QRect(0, 4, width, 20), Qt::AlignHCenter,
               QStringLiteral("%1 samples a channel at %2 samples/s: %3")
                   .arg(a.samples)
                   .arg(a.rate.hz, 0, 'f', 1)
                   .arg(QString::fromStdString(a.reason)));
    const int plotWidth = width - kLeft - kRight;
    for (int c = 0; c < kChannels; ++c) {
        const QRect plot(kLeft, kTop + c * rowHeight + 5, plotWidth, rowHeight - 10);
        p.setPen(QColor(200, 200, 200));
        p.drawRect(plot);
        p.setPen(Qt::black);
        p.drawText(QRect(0, plot.top(), kLeft - 6, plot.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("ch %1").arg(c));
        const auto& s = set.channels[c];
        const auto y = [&](double v) { return plot.bottom() - v * plot.height() / 255.0; };
        const auto shade = [&](double from, double to, const QColor& colour) {
            const int x0 = plot.left() + static_cast<int>(from * plotWidth / s.size());
            const int x1 = plot.left() + static_cast<int>(to * plotWidth / s.size());
            p.fillRect(QRect(x0, plot.top(), std::max(1, x1 - x0), plot.height()), colour);
        };
        const auto& report = a.channels[c];
        for (std::size_t k = 0; k < report.stats.bursts.size(); ++k)
            if (report.burstKinds[k] == BurstKind::Unknown)
                shade(report.stats.bursts[k].start, report.stats.bursts[k].end, kOtherBurst);
        for (const auto& e : a.events)
            if (e.channel == c && e.kind != EventKind::Step)
                shade(e.start * a.rate.hz, e.end * a.rate.hz, eventColour(e.kind));
        for (int x = 0; x < plotWidth; ++x) {
            const std::size_t from = s.size() * x / plotWidth;
            const std::size_t to = std::max(from + 1, s.size() * (x + 1) / plotWidth);
            int lo = 255, hi = 0;
            double sum = 0, sq = 0;
            bool raw = false;
            for (std::size_t i = from; i < to && i < s.size(); ++i) {
                lo = std::min<int>(lo, s[i]);
                hi = std::max<int>(hi, s[i]);
                sum += s[i];
                sq += double(s[i]) * s[i];
                raw |= s[i] <= 2 || s[i] >= 253;
            }
            const double n = double(to - from), mean = sum / n;
            const double rms = std::sqrt(std::max(0.0, sq / n - mean * mean));
            p.setPen(QColor(120, 150, 220));
            p.drawLine(QPointF(plot.left() + x, y(lo)), QPointF(plot.left() + x, y(hi)));
            p.setPen(QColor(20, 40, 140));
            p.drawLine(QPointF(plot.left() + x, y(mean - rms)),
                       QPointF(plot.left() + x, y(mean + rms)));
            if (raw) {
                p.setPen(Qt::red);
                p.drawLine(plot.left() + x, plot.top(), plot.left() + x, plot.top() + 5);
            }
        }
        // Steps last: a line over the trace, they last no time.
        for (const auto& e : a.events)
            if (e.channel == c && e.kind == EventKind::Step) {
                const int x =
                    plot.left() + static_cast<int>(e.start * a.rate.hz * plotWidth / s.size());
                p.fillRect(QRect(x - 1, plot.top(), 3, plot.height()), eventColour(e.kind));
            }
    }
    timeAxis(p, QRect(kLeft, kTop, plotWidth, kChannels * rowHeight), 0, a.samples / a.rate.hz);
    legend(p, kTop + kChannels * rowHeight + kBottom - 6);
    return image;
}

QImage DrawBurst(const Analysis& a, const SignalSet& set, int channel, std::size_t burst) {
    const auto& b = a.channels[channel].stats.bursts.at(burst);
    const double rate = a.rate.hz;
    // A little of the quiet on either side.
    const auto margin = static_cast<std::size_t>(0.1 * rate);
    const std::size_t from = b.start > margin ? b.start - margin : 0;
    const std::size_t to = std::min(set.samples(), b.end + margin);
    const auto& hp = a.highPassed[channel];

    const int width = 1400, waveHeight = 150, spectrogramHeight = 400;
    const int plotWidth = width - kLeft - kRight;
    QImage image(width, kTop + waveHeight + 10 + spectrogramHeight + kBottom, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const char* kind = StandardName(a.channels[channel].burstKinds[burst]);
    p.drawText(QRect(0, 4, width, 20), Qt::AlignHCenter,
               QStringLiteral("channel %1, burst %2 – %3 s, RMS %4 steps, SNR %5 dB%6")
                   .arg(channel)
                   .arg(b.start / rate, 0, 'f', 3)
                   .arg(b.end / rate, 0, 'f', 3)
                   .arg(b.rms, 0, 'f', 1)
                   .arg(b.snrDb, 0, 'f', 1)
                   .arg(*kind ? QStringLiteral(", tones: ") + kind : QString()));

    // The waveform, high-passed.
    const QRect wave(kLeft, kTop, plotWidth, waveHeight);
    p.setPen(QColor(200, 200, 200));
    p.drawRect(wave);
    float peak = 1;
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(hp[i]));
    p.setPen(QColor(20, 40, 140));
    const std::size_t n = to - from;
    for (int x = 0; x < plotWidth; ++x) {
        const std::size_t i0 = from + n * x / plotWidth,
                          i1 = std::max(i0 + 1, from + n * (x + 1) / plotWidth);
        float lo = 0, hi = 0;
        for (std::size_t i = i0; i < i1 && i < to; ++i)
            lo = std::min(lo, hp[i]), hi = std::max(hi, hp[i]);
        const double mid = wave.center().y(), scale = wave.height() / 2.0 / peak;
        p.drawLine(QPointF(wave.left() + x, mid - hi * scale),
                   QPointF(wave.left() + x, mid - lo * scale));
    }

    // The spectrogram: 256-point Hann frames, a column per pixel.
    const QRect spectrogram(kLeft, kTop + waveHeight + 10, plotWidth, spectrogramHeight);
    constexpr int kFrame = 256;
    std::unique_ptr<double, decltype(&fftw_free)> in(fftw_alloc_real(kFrame), &fftw_free);
    std::unique_ptr<fftw_complex, decltype(&fftw_free)> out(fftw_alloc_complex(kFrame / 2 + 1),
                                                            &fftw_free);
    fftw_plan plan = fftw_plan_dft_r2c_1d(kFrame, in.get(), out.get(), FFTW_ESTIMATE);
    const double nyquist = rate / 2;
    // All columns first: the colours span the 60 dB below the loudest line.
    std::vector<std::vector<double>> columns(plotWidth, std::vector<double>(kFrame / 2 + 1));
    double loudest = -1e9;
    for (int x = 0; x < plotWidth; ++x) {
        const std::size_t centre = from + n * x / plotWidth;
        for (int k = 0; k < kFrame; ++k) {
            const std::size_t i = centre + k >= kFrame / 2 ? centre + k - kFrame / 2 : 0;
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (kFrame - 1));
            in.get()[k] = (i < hp.size() ? hp[i] : 0) * w;
        }
        fftw_execute(plan);
        for (int k = 0; k <= kFrame / 2; ++k) {
            columns[x][k] = 10 * std::log10(out.get()[k][0] * out.get()[k][0] +
                                            out.get()[k][1] * out.get()[k][1] + 1e-9);
            loudest = std::max(loudest, columns[x][k]);
        }
    }
    for (int x = 0; x < plotWidth; ++x)
        for (int yy = 0; yy < spectrogram.height(); ++yy) {
            const double f = nyquist * (spectrogram.height() - 1 - yy) / (spectrogram.height() - 1);
            const double db = columns[x][static_cast<int>(f / nyquist * (kFrame / 2))];
            const double v = std::clamp((db - loudest + 60) / 60, 0.0, 1.0);
            image.setPixel(spectrogram.left() + x, spectrogram.top() + yy,
                           qRgb(static_cast<int>(255 * std::sqrt(v)), static_cast<int>(255 * v * v),
                                static_cast<int>(80 + 100 * v * (1 - v))));
        }
    fftw_destroy_plan(plan);
    const auto fy = [&](double f) {
        return spectrogram.bottom() - f / nyquist * (spectrogram.height() - 1);
    };
    for (double f : {1200.0, 1300.0, 2100.0, 2200.0}) {
        p.setPen(QPen(QColor(255, 80, 80), 1, Qt::DashLine));
        p.drawLine(QPointF(spectrogram.left(), fy(f)), QPointF(spectrogram.right(), fy(f)));
        p.setPen(Qt::black);
        p.drawText(QRect(0, int(fy(f)) - 8, kLeft - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                   QStringLiteral("%1 Hz").arg(f));
    }
    for (double f : {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0}) {
        p.setPen(QPen(QColor(80, 200, 80), 1, Qt::DotLine));
        p.drawLine(QPointF(spectrogram.left(), fy(f)), QPointF(spectrogram.left() + 30, fy(f)));
        p.drawLine(QPointF(spectrogram.right() - 30, fy(f)), QPointF(spectrogram.right(), fy(f)));
    }
    timeAxis(p, spectrogram, from / rate, to / rate);
    return image;
}

std::vector<Picture> DrawPictures(const Analysis& a, const SignalSet& set) {
    std::vector<Picture> pictures;
    pictures.push_back(
        {"overview.png", "The four channels over the whole file", DrawOverview(a, set)});
    for (int c = 0; c < kChannels; ++c) {
        const auto& report = a.channels[c];
        for (std::size_t b = 0; b < report.stats.bursts.size(); ++b) {
            const auto& burst = report.stats.bursts[b];
            const char* kind = StandardName(report.burstKinds[b]);
            char caption[160];
            std::snprintf(caption, sizeof caption, "Channel %d, burst %.2f - %.2f s%s%s", c,
                          burst.start / a.rate.hz, burst.end / a.rate.hz, *kind ? ", " : "", kind);
            pictures.push_back(
                {"burst-ch" + std::to_string(c) + "-" + std::to_string(b + 1) + ".png", caption,
                 DrawBurst(a, set, c, b)});
        }
    }
    return pictures;
}

QByteArray PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace inspect
