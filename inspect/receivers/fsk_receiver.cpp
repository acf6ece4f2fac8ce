#include "inspect/receivers/fsk_receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace inspect {
namespace {

// A message is framed only after this many bits of mark, nearly all
// decided as such: the exchange sends 55 or more, noise seldom 20.
constexpr std::size_t kMarkRun = 20;
constexpr double kMarkRunMean = 0.5;  // their mean, a mark being +1
// And only after a preamble an exchange could have sent: a mark run of 40
// bits or more (the shortest allowed is 55), or a channel seizure of 40
// alternating bits or more (96 to 300 are sent). Speech and noise leave
// the 20 bits above now and then; seldom 40.
constexpr std::size_t kPlausibleRun = 40;
// Tones further than this off the receiver's are looked for where the
// burst's bits put them.
constexpr double kToneMismatch = 0.005;
// But not this far: the other standard's tones lie 4.5 % (space) and 8 %
// (mark) away, and each receiver must not take them for its own.
constexpr double kToneRange = 0.04;
// Between bytes the line may idle on mark; a bit is skipped as such only
// when it is far more likely a mark than a start bit.
constexpr double kIdleCertainty = 8;
constexpr int kMostIdleBits = 10;
// The clock is searched this far either side of rate / baud: a burst whose
// lines drowned (or whose sender's clock is off, which blurs them) leaves
// the rate at its default, up to 3.5 % off the box's, and the sender's
// clock may be 4 % off on top of that.
constexpr double kClockRange = 0.09;
constexpr int kClockSteps = 288;
// A clock further off than this from the rate given means the rate was
// wrong: the tones are then where that clock puts them.
constexpr double kRateMismatch = 0.003;
constexpr std::size_t kMostFrames = 8;
// Bits weighed together, the one decided in their middle: the more the
// two tones overlap over one bit, the more the neighbours help. Measured on
// the line model at 6 and 4 dB: V.23 (tones 0.67 of the bit rate apart)
// decodes best over 7 bits, Bell 202 (0.83 apart) over 5, falling off over
// 3 and over 7.
std::size_t spanFor(const FskTones& t) {
    return (t.space - t.mark) / std::max(t.baud, 1.0) < 0.75 ? 7 : 5;
}

bool knownType(std::uint8_t t) { return t == 0x80 || t == 0x04 || t == 0x82 || t == 0x06; }

// Linear interpolation of v at a fractional index inside it.
double at(const std::vector<float>& v, double p) {
    const auto i = static_cast<std::size_t>(p);
    if (i + 1 >= v.size()) return v.empty() ? 0 : v.back();
    const double f = p - static_cast<double>(i);
    return v[i] * (1 - f) + v[i + 1] * f;
}

std::complex<double> at(const std::vector<std::complex<float>>& v, double p) {
    const auto i = static_cast<std::size_t>(p);
    if (i + 1 >= v.size()) return v.empty() ? 0 : std::complex<double>(v.back());
    const double f = p - static_cast<double>(i);
    return std::complex<double>(v[i]) * (1 - f) + std::complex<double>(v[i + 1]) * f;
}

}  // namespace

FskReceiver::FskReceiver(FskTones tones, double rate)
    : m_tones(tones), m_made(tones), m_given(rate > 0 ? rate : 1) {
    useRate(m_given);
}

void FskReceiver::useRate(double rate) {
    m_rate = rate;
    m_window = std::max<std::size_t>(
        2, static_cast<std::size_t>(std::lround(m_rate / std::max(m_tones.baud, 1.0))));
}

void FskReceiver::correlate(std::span<const float> x) {
    m_mark.clear();
    m_space.clear();
    m_diff2.clear();
    m_markSum.clear();
    m_spaceSum.clear();
    if (x.size() < m_window) return;
    const std::size_t windows = x.size() - m_window + 1;
    m_mark.resize(windows);
    m_space.resize(windows);
    m_diff2.resize(windows);
    m_markSum.resize(windows);
    m_spaceSum.resize(windows);
    // Each tone's sliding sum of x·e^{-jωk} over one bit; its magnitude
    // does not depend on where the phase was counted from.
    const double wm = 2 * std::numbers::pi * m_tones.mark / m_rate;
    const double ws = 2 * std::numbers::pi * m_tones.space / m_rate;
    std::complex<double> sm{}, ss{};
    // v·e^{-jwk} written out: std::polar wants a magnitude, never below
    // zero (libc++, emscripten's, gives NaN for a negative one).
    const auto term = [&](std::size_t k, double w) {
        const double v = std::isfinite(x[k]) ? x[k] : 0.f;
        const double a = -w * static_cast<double>(k);
        return std::complex<double>(v * std::cos(a), v * std::sin(a));
    };
    for (std::size_t k = 0; k < m_window; ++k) {
        sm += term(k, wm);
        ss += term(k, ws);
    }
    for (std::size_t n = 0;; ++n) {
        m_markSum[n] = std::complex<float>(sm);
        m_spaceSum[n] = std::complex<float>(ss);
        m_mark[n] = static_cast<float>(std::abs(sm));
        m_space[n] = static_cast<float>(std::abs(ss));
        if (n + 1 == windows) break;
        sm += term(n + m_window, wm) - term(n, wm);
        ss += term(n + m_window, ws) - term(n, ws);
    }
    // Where one bit's window sits on one bit, the two tones differ most; a
    // window across a change of bit sees both. So the square of the
    // difference beats at the bit rate, peaking on the bits.
    double mean = 0;
    for (std::size_t n = 0; n < windows; ++n) {
        const double d = m_mark[n] - m_space[n];
        m_diff2[n] = static_cast<float>(d * d);
        mean += d * d;
    }
    mean /= static_cast<double>(windows);
    for (auto& v : m_diff2) v = static_cast<float>(v - mean);
}

// The bit period in samples whose line in m_diff2 is strongest, and where
// the bits start (offset, in [0, period)).
double FskReceiver::findClock(double& offset) const {
    const double nominal = m_rate / m_tones.baud;
    const auto line = [&](double period) {
        const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi / period);
        std::complex<double> phasor = 1, sum = 0;
        for (std::size_t n = 0; n < m_diff2.size(); ++n) {
            sum += static_cast<double>(m_diff2[n]) * phasor;
            phasor *= turn;
            if ((n & 255) == 255) phasor /= std::abs(phasor);
        }
        return sum;
    };
    double best = nominal, bestPower = -1;
    const auto search = [&](double from, double to, int steps) {
        for (int i = 0; i <= steps; ++i) {
            const double p = from + (to - from) * i / steps;
            const double power = std::norm(line(p));
            if (power > bestPower) bestPower = power, best = p;
        }
    };
    // Coarse, then fine: over some 800 bits a period 0.05 % off drifts by
    // 0.4 bit, still inside the coarse peak.
    search(nominal * (1 - kClockRange), nominal * (1 + kClockRange), kClockSteps);
    const double step = nominal * kClockRange * 2 / kClockSteps;
    search(best - step, best + step, 10);
    const double phase = std::arg(line(best));
    offset = std::fmod(-phase / (2 * std::numbers::pi) * best, best);
    if (offset < 0) offset += best;
    return best;
}

void FskReceiver::decideBits(double period, double offset) {
    m_soft.clear();
    std::vector<float> mark, space;
    for (double p = offset; p + 1 < static_cast<double>(m_mark.size()); p += period) {
        mark.push_back(static_cast<float>(at(m_mark, p)));
        space.push_back(static_cast<float>(at(m_space, p)));
    }
    const std::size_t bits = mark.size();
    if (bits < kMarkRun + 20) return;
    // The bits that carry a tone at all: the quiet around the burst would
    // blur the two kinds of bit.
    std::vector<float> strength(bits);
    for (std::size_t k = 0; k < bits; ++k) strength[k] = std::max(mark[k], space[k]);
    auto sorted = strength;
    const auto p90 = sorted.begin() + static_cast<std::ptrdiff_t>(bits * 9 / 10);
    std::nth_element(sorted.begin(), p90, sorted.end());
    const float floor = 0.35f * *p90;

    // Where a mark and where a space bit sit in (mark, space) energy, from
    // the burst's own bits: a weak space tone or the tones' leakage into
    // each other moves them. Each bit is then measured along the line
    // between the two, ±1 at each.
    std::vector<char> isMark(bits);
    for (std::size_t k = 0; k < bits; ++k) isMark[k] = mark[k] > space[k];
    double m1[2]{}, m0[2]{}, w[2]{}, mid[2]{}, scale = 0;
    for (int iteration = 0; iteration < 3; ++iteration) {
        double n1 = 0, n0 = 0;
        m1[0] = m1[1] = m0[0] = m0[1] = 0;
        for (std::size_t k = 0; k < bits; ++k) {
            if (strength[k] < floor) continue;
            if (isMark[k]) {
                m1[0] += mark[k], m1[1] += space[k], ++n1;
            } else {
                m0[0] += mark[k], m0[1] += space[k], ++n0;
            }
        }
        if (n1 < 4 || n0 < 4) return;  // not two kinds of bit: no FSK here
        for (int i = 0; i < 2; ++i) {
            m1[i] /= n1, m0[i] /= n0;
            w[i] = m1[i] - m0[i];
            mid[i] = (m1[i] + m0[i]) / 2;
        }
        const double ww = w[0] * w[0] + w[1] * w[1];
        if (!(ww > 1e-12)) return;
        scale = 2 / ww;
        for (std::size_t k = 0; k < bits; ++k)
            isMark[k] = (mark[k] - mid[0]) * w[0] + (space[k] - mid[1]) * w[1] > 0;
    }
    m_soft.resize(bits);
    for (std::size_t k = 0; k < bits; ++k)
        m_soft[k] =
            static_cast<float>(scale * ((mark[k] - mid[0]) * w[0] + (space[k] - mid[1]) * w[1]));
    decideOverNeighbours(period, offset, m1[0], m0[1]);
    double spread = 0, counted = 0;
    for (std::size_t k = 0; k < bits; ++k) {
        if (strength[k] < floor) continue;
        const double e = m_soft[k] - (m_soft[k] > 0 ? 1 : -1);
        spread += e * e, ++counted;
    }
    m_sigma = std::max(std::sqrt(spread / std::max(counted, 1.0)), 0.05);
}

// The bits again, each with its neighbours: the phase runs on unbroken from
// bit to bit, so the correlations of a few bits in a row add up in phase for the one
// pattern that was sent. Over one bit the two tones of V.23 overlap by 40 %
// (Bell 202's by 20 %); over several the right pattern stands out by far
// more. Each pattern is weighed by the tones' levels as the burst shows
// them (a weak space tone), as the likeliest fit of those levels at one
// unknown phase: |sum of level × correlation| − level² × markLevel / 2.
void FskReceiver::decideOverNeighbours(double period, double offset, double markLevel,
                                       double spaceLevel) {
    const std::size_t bits = m_soft.size();
    const std::size_t span = spanFor(m_tones);
    if (bits < span || !(markLevel > 0)) return;
    const double wm = 2 * std::numbers::pi * m_tones.mark / m_rate;
    const double ws = 2 * std::numbers::pi * m_tones.space / m_rate;
    const double level[2] = {std::clamp(spaceLevel / markLevel, 0.1, 3.0), 1.0};
    // Across one bit of each tone, the phase turns by this much.
    const std::complex<double> turn[2] = {std::polar(1.0, -ws * period),
                                          std::polar(1.0, -wm * period)};
    // Each bit's correlation with each tone, its phase counted from the
    // bit's own start.
    std::vector<std::complex<double>> tone[2];
    tone[0].resize(bits), tone[1].resize(bits);
    for (std::size_t k = 0; k < bits; ++k) {
        const double p = offset + period * static_cast<double>(k);
        tone[1][k] = at(m_markSum, p) * std::polar(1.0, wm * p);
        tone[0][k] = at(m_spaceSum, p) * std::polar(1.0, ws * p);
    }
    // The mark tone's own frequency: from one mark bit to the next its
    // phase turns by 2π × frequency / baud.
    std::complex<double> slip = 0;
    for (std::size_t k = 0; k + 1 < bits; ++k)
        if (m_soft[k] > 0.5f && m_soft[k + 1] > 0.5f)
            slip += tone[1][k + 1] * std::conj(tone[1][k]) * turn[1];
    m_markOffset = std::abs(slip) > 0 ? std::arg(slip) / (2 * std::numbers::pi) * m_tones.baud : 0;
    std::vector<float> d(bits);
    const std::size_t half = span / 2;
    for (std::size_t k = half; k + half < bits; ++k) {
        double best[2] = {-1e300, -1e300};
        for (unsigned pattern = 0; pattern < (1u << span); ++pattern) {
            std::complex<double> sum = 0, rotation = 1;
            double energy = 0;
            for (std::size_t i = 0; i < span; ++i) {
                const int b = (pattern >> i) & 1;
                sum += level[b] * tone[b][k - half + i] * rotation;
                rotation *= turn[b];
                energy += level[b] * level[b];
            }
            const int middle = (pattern >> half) & 1;
            best[middle] = std::max(best[middle], std::abs(sum) - markLevel / 2 * energy);
        }
        d[k] = static_cast<float>(best[1] - best[0]);
    }
    // Scaled as the single bits were: the bits as decided sit near ±1.
    double sum[2]{}, n[2]{};
    for (std::size_t k = half; k + half < bits; ++k) {
        const int b = d[k] > 0;
        if ((m_soft[k] > 0) != static_cast<bool>(b)) continue;  // where both agree
        sum[b] += d[k], ++n[b];
    }
    if (n[0] < 4 || n[1] < 4) return;
    const double one = sum[1] / n[1], zero = sum[0] / n[0];
    if (!(one > zero)) return;
    // The fit decides at 0, whatever the two kinds' means.
    const double spread = (one - zero) / 2;
    for (std::size_t k = half; k + half < bits; ++k) m_soft[k] = static_cast<float>(d[k] / spread);
}

void FskReceiver::frame(std::size_t at, double period, double offset) {
    const std::size_t bits = m_soft.size();
    const double llr = 2 / (m_sigma * m_sigma);
    const auto bitAt = [&](std::size_t k) { return m_soft[k] > 0; };
    const auto sampleOf = [&](std::size_t k) {
        return at + static_cast<std::size_t>(std::lround(offset + period * static_cast<double>(k)));
    };
    // A byte from its start bit at k: its value and its data bits' certainty.
    const auto readByte = [&](std::size_t k, FskFrame& f) {
        int value = 0;
        for (int i = 0; i < 8; ++i) {
            const std::size_t b = k + 1 + static_cast<std::size_t>(i);
            if (bitAt(b)) value |= 1 << i;
            f.certainty.push_back(static_cast<float>(std::abs(m_soft[b]) * llr));
        }
        f.bytes.push_back(static_cast<std::uint8_t>(value));
    };
    double runSum = 0;
    const std::size_t before = m_frames.size();
    for (std::size_t k = 0; k < bits && m_frames.size() - before < kMostFrames; ++k) {
        // runSum: the kMarkRun bits before k.
        const bool afterRun =
            k >= kMarkRun && runSum >= kMarkRunMean * kMarkRun && bitAt(k - 1) && !bitAt(k);
        runSum += m_soft[k];
        if (k >= kMarkRun) runSum -= m_soft[k - kMarkRun];
        if (!afterRun || k + 20 > bits) continue;
        FskFrame f;
        f.start = sampleOf(k);
        readByte(k, f);
        if (!knownType(f.bytes[0])) continue;
        f.anatomy = measure(k, period, offset);
        if (!plausiblePreamble(k, f.anatomy)) continue;
        // From the tones this receiver was made for, whatever the pass
        // looked for: it names the standard where both receivers decode.
        f.markOffsetHz = f.anatomy.markHz - m_made.mark * m_given / m_rate;
        readByte(k + 10, f);
        const std::size_t count = 2 + f.bytes[1] + 1;
        std::size_t next = k + 20;
        bool whole = true;
        while (f.bytes.size() < count) {
            for (int idle = 0;
                 idle < kMostIdleBits && next < bits && m_soft[next] * llr > kIdleCertainty; ++idle)
                ++next;
            if (next + 10 > bits) {
                whole = false;
                break;
            }
            readByte(next, f);
            next += 10;
        }
        if (!whole) continue;
        f.end = sampleOf(next) + static_cast<std::size_t>(period);
        unsigned sum = 0;
        for (const auto b : f.bytes) sum += b;
        f.checksumOk = (sum & 0xFF) == 0;
        m_frames.push_back(std::move(f));
        // The next message, if any, follows its own mark run.
        k = next - 1;
        runSum = 0;
        for (std::size_t j = next >= kMarkRun ? next - kMarkRun : 0; j < next; ++j)
            runSum += m_soft[j];
    }
}

void FskReceiver::feed(std::span<const float> samples, std::size_t at) {
    m_frames.clear();
    m_markOffset = 0;
    useRate(m_given);
    correlate(samples);
    if (m_diff2.size() < 64 * m_window) return;
    double offset = 0;
    const double period = findClock(offset);
    const double clockRate = period * m_tones.baud;
    if (std::abs(clockRate / m_given - 1) <= kRateMismatch) {
        pass(samples, at, m_given);
        return;
    }
    // The clock and the rate disagree: either the rate is off and the
    // tones with it (the tones then sit where the clock puts them), or the
    // sender's clock is off and its tones are not. Both are framed.
    pass(samples, at, clockRate);
    pass(samples, at, m_given);
}

void FskReceiver::pass(std::span<const float> samples, std::size_t at, double rate) {
    m_soft.clear();
    if (rate != m_rate || m_mark.empty()) {
        useRate(rate);
        correlate(samples);
    }
    if (m_diff2.size() < 64 * m_window) return;
    double offset = 0;
    double period = findClock(offset);
    decideBits(period, offset);
    if (m_soft.empty()) return;
    // Tones off their nominal (a sender's oscillator off by a few per cent)
    // blur the bits decided over their neighbours, whose phase is assumed
    // to turn as the nominal's: the tones are then looked for where the
    // burst's own bits put them.
    const FskTones nominal = m_tones;
    const FskTones found = tonesFound(period, offset);
    const auto off = [](double f, double n) { return std::abs(f / n - 1); };
    const double most = std::max(off(found.mark, m_tones.mark), off(found.space, m_tones.space));
    if (found.mark > 0 && found.space > 0 && most > kToneMismatch && most < kToneRange) {
        m_tones.mark = found.mark;
        m_tones.space = found.space;
        correlate(samples);
        period = findClock(offset);
        decideBits(period, offset);
    }
    if (!m_soft.empty()) frame(at, period, offset);
    m_tones = nominal;
    m_mark.clear();  // correlated for other tones: the next pass correlates again
}

// Each tone's frequency (at this pass's rate) from how its phase turns from
// one bit of it to the next: over one bit a tone turns by 2π × frequency ×
// period / rate. 0 for a tone with no two bits of it in a row.
FskTones FskReceiver::tonesFound(double period, double offset) const {
    const double w[2] = {2 * std::numbers::pi * m_tones.space / m_rate,
                         2 * std::numbers::pi * m_tones.mark / m_rate};
    std::complex<double> slip[2]{}, prev[2]{};
    int last = -1;
    for (std::size_t k = 0; k < m_soft.size(); ++k) {
        const double p = offset + period * static_cast<double>(k);
        const int b = m_soft[k] > 0.5f ? 1 : m_soft[k] < -0.5f ? 0 : -1;
        if (b < 0) {
            last = -1;
            continue;
        }
        const auto c = (b == 1 ? at(m_markSum, p) : at(m_spaceSum, p)) * std::polar(1.0, w[b] * p);
        if (last == b) slip[b] += c * std::conj(prev[b]);
        prev[b] = c;
        last = b;
    }
    const auto hz = [&](const std::complex<double>& z, double nominal, double wn) {
        if (std::abs(z) == 0) return 0.0;
        const double turn = std::arg(z * std::polar(1.0, -wn * period));  // off the nominal's turn
        return (nominal / m_rate + turn / (2 * std::numbers::pi * period)) * m_rate;
    };
    FskTones t = m_tones;
    t.mark = hz(slip[1], m_tones.mark, w[1]);
    t.space = hz(slip[0], m_tones.space, w[0]);
    return t;
}

// Walking back from the first start bit: the mark run (a single bit
// misread in it, with marks either side, does not end it), then the
// seizure's alternating bits before it (likewise one misread bit). Each
// tone's frequency from how its phase turns from one bit of it to the
// next, and its amplitude over the bits decided as it; all over the whole
// burst, in the units of the rate given.
FskAnatomy FskReceiver::measure(std::size_t first, double period, double offset) const {
    FskAnatomy a;
    // A bit counts only where a tone was: in the quiet before the burst
    // both correlations are small and the bits sit near 0, either side.
    constexpr float kTone = 0.3f;
    const auto mark = [&](std::size_t k) { return m_soft[k] > kTone; };
    const auto space = [&](std::size_t k) { return m_soft[k] < -kTone; };
    std::size_t j = first;
    while (j > 0 && (mark(j - 1) || (j >= 3 && mark(j - 2) && mark(j - 3)))) --j;
    a.markBits = static_cast<int>(first - j);
    // The seizure ends on its last space bit before the run: j - 1.
    // As sent: a mark at j - 2, j - 4, …, a space at j - 1, j - 3, ….
    const auto asSent = [&](std::size_t k) { return (j - k) % 2 == 0 ? mark(k) : space(k); };
    std::size_t s = j;
    while (s > 0) {
        if (asSent(s - 1)) {
            --s;
        } else if (s >= 3 && asSent(s - 2) && asSent(s - 3)) {
            --s;
        } else {
            break;
        }
    }
    a.seizureBits = static_cast<int>(j - s);

    const double scale = m_given / m_rate;  // from this pass's rate to the rate given
    a.baud = m_rate / period * scale;
    const auto tones = tonesFound(period, offset);
    a.markHz = tones.mark * scale;
    a.spaceHz = tones.space * scale;
    double level[2]{}, count[2]{};
    for (std::size_t k = 0; k < m_soft.size(); ++k) {
        const double p = offset + period * static_cast<double>(k);
        if (m_soft[k] > 0.5f)
            level[1] += std::abs(at(m_markSum, p)), ++count[1];
        else if (m_soft[k] < -0.5f)
            level[0] += std::abs(at(m_spaceSum, p)), ++count[0];
    }
    // A tone of amplitude A sums to A × window / 2 over one bit.
    const double half = static_cast<double>(m_window) / 2;
    a.markLevel = count[1] > 0 ? level[1] / count[1] / half : 0;
    a.spaceLevel = count[0] > 0 ? level[0] / count[0] / half : 0;
    return a;
}

bool FskReceiver::plausiblePreamble(std::size_t first, const FskAnatomy& a) const {
    if (a.markBits >= static_cast<int>(kPlausibleRun) ||
        a.seizureBits >= static_cast<int>(kPlausibleRun))
        return true;
    // In noise the run's bits are misread here and there: their mean tells.
    if (first < kPlausibleRun) return false;
    double sum = 0;
    for (std::size_t k = first - kPlausibleRun; k < first; ++k) sum += m_soft[k];
    return sum >= kMarkRunMean * kPlausibleRun;
}

}  // namespace inspect
