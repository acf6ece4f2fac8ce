#include "inspect/receivers/dtmf_receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace inspect {
namespace {

constexpr double kTonesHz[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
constexpr double kBlockSeconds = 0.0128;
// Blocks summed for deciding whether a digit sounds: three half-overlapping
// blocks, 25.6 ms, gain some 4 dB on one block where digits last 50 ms or
// more with gaps as long.
constexpr std::size_t kSmooth = 3;
// A run of blocks may lose one block to the noise and stay one digit.
constexpr std::size_t kBridge = 1;

double db(double ratio) { return 10 * std::log10(std::max(ratio, 1e-12)); }
double fromDb(double d) { return std::pow(10.0, d / 10); }

// Q.24: a tone within 1.5 % of its frequency must operate, one 3.5 % off
// must not; between them the receiver may do either. Halfway.
constexpr double kToneTolerance = 0.025;
// No rate moves the ratio of a digit's two tones: each within 1.5 % leaves
// it within 3 % of the grid's, most often much less; halfway again between
// the 1.5 % of one tone that must operate and the 3.5 % that must not.
constexpr double kRatioTolerance = 0.025;
// Each tone twice what the two leave of the band, beyond twice the channel's
// quiet floor (the noise there varies as much from block to block).
constexpr double kPurity = 2.0;
constexpr double kFloorShare = 0.2;  // the quiet floor: the 20th percentile block
// Each tone this many times the strongest other line in 300-3400 Hz, once
// what noise puts in a bin is allowed for: the loudest of a few hundred
// bins of white noise stays under 14 times their mean but for one digit in
// some thousands. A voice's other harmonics stand as high as the two.
constexpr double kLineShare = 2;
constexpr double kNoiseLines = 14;
// A tone's second harmonic may be this share of it, plus what noise puts
// at its frequency.
constexpr double kHarmonicShare = 0.1;

// A Hann-windowed tone's strength at f cycles a sample: for A cos(2πfn),
// A²/2, as the blocks have it.
double tonePower(std::span<const float> x, double f) {
    const double n = double(x.size());
    const std::complex<double> turn = std::polar(1.0, -2 * std::numbers::pi * f);
    const std::complex<double> windowTurn = std::polar(1.0, 2 * std::numbers::pi / n);
    std::complex<double> phase = 1, window = std::polar(1.0, std::numbers::pi / n);
    std::complex<double> sum = 0;
    double sumW = 0;
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double w = 0.5 - 0.5 * window.real();
        sum += w * double(x[k]) * phase;
        sumW += w;
        phase *= turn;
        window *= windowTurn;
    }
    return 2 * std::norm(sum) / (sumW * sumW);
}

struct Tone {
    double frequency = 0;  // cycles a sample
    double power = 0;
    bool atEdge = true;  // the strongest at the edge of the search: no peak within it
};

// The strongest frequency within `share` of f: a coarse scan, a finer one
// around its best, then a parabola through the three best (in dB).
Tone strongest(std::span<const float> x, double f, double share) {
    const auto scan = [&](double from, double to, double step, Tone& best) {
        std::vector<std::pair<double, double>> at;
        for (double g = from; g <= to + step / 2; g += step) at.emplace_back(g, tonePower(x, g));
        std::size_t i = 0;
        for (std::size_t k = 1; k < at.size(); ++k)
            if (at[k].second > at[i].second) i = k;
        best.frequency = at[i].first;
        best.power = at[i].second;
        return std::pair{i, at};
    };
    Tone t;
    const double coarse = f * 0.004;
    const auto [i, at] = scan(f * (1 - share), f * (1 + share), coarse, t);
    t.atEdge = i == 0 || i + 1 == at.size();
    if (t.atEdge) return t;
    Tone fine;
    const auto [j, near] = scan(t.frequency - coarse, t.frequency + coarse, coarse / 8, fine);
    if (j > 0 && j + 1 < near.size()) {
        const double a = db(near[j - 1].second), b = db(near[j].second), c = db(near[j + 1].second);
        const double curve = a - 2 * b + c;
        if (curve < 0) fine.frequency += 0.5 * (a - c) / curve * (coarse / 8);
    }
    fine.atEdge = false;
    return fine;
}

}  // namespace

char DtmfDigitOf(int low, int high) {
    static const char kGrid[4][5] = {"123A", "456B", "789C", "*0#D"};
    if (low < 0 || low > 3 || high < 0 || high > 3) return 0;
    return kGrid[low][high];
}

DtmfReceiver::DtmfReceiver(const DtmfReceiverParams& params) : m_params(params) {
    // A rate no device has still gets a receiver that does something defined.
    if (!(m_params.rate >= 1000 && m_params.rate <= 100000)) m_params.rate = 7200;
    m_size = std::max<std::size_t>(16, std::lround(m_params.rate * kBlockSeconds));
    m_hop = m_size / 2;
    for (int t = 0; t < kTones; ++t)
        m_coefficient[t] = 2 * std::cos(2 * std::numbers::pi * kTonesHz[t] / m_params.rate);
}

void DtmfReceiver::feed(std::span<const float> samples) {
    for (const float x : samples) {
        m_samples.push_back(x);
        if (++m_sinceBlock >= m_hop && m_samples.size() >= m_size) {
            m_sinceBlock = 0;
            block();
        }
    }
}

void DtmfReceiver::block() {
    // Goertzel over the last m_size samples, oldest first; the power scaled
    // so that a tone of amplitude A gives A²/2 and white noise of variance
    // σ² gives 2σ²/N.
    std::array<double, kTones> s1{}, s2{};
    const float* from = m_samples.data() + (m_samples.size() - m_size);
    double total = 0;
    for (std::size_t k = 0; k < m_size; ++k) {
        const double x = from[k];
        total += x * x;
        for (int t = 0; t < kTones; ++t) {
            const double s = x + m_coefficient[t] * s1[t] - s2[t];
            s2[t] = s1[t];
            s1[t] = s;
        }
    }
    Powers p;
    const double scale = 2.0 / (double(m_size) * double(m_size));
    for (int t = 0; t < kTones; ++t)
        p[t] = static_cast<float>(
            scale * (s1[t] * s1[t] + s2[t] * s2[t] - m_coefficient[t] * s1[t] * s2[t]));
    m_blocks.push_back(p);
    m_total.push_back(static_cast<float>(total / double(m_size)));
}

std::vector<DtmfDigit> DtmfReceiver::digits() const {
    const std::size_t n = m_blocks.size();
    if (n < kSmooth) return {};
    // The noise at each tone: the median block (an exponential's median is
    // ln 2 of its mean), never below what the 8-bit steps alone leave.
    std::array<double, kTones> noise{};
    std::vector<float> column(n);
    {
        const double quantization = 2 * (1.0 / 12) / double(m_size);
        for (int t = 0; t < kTones; ++t) {
            for (std::size_t b = 0; b < n; ++b) column[b] = m_blocks[b][t];
            std::nth_element(column.begin(), column.begin() + n / 2, column.end());
            noise[t] = std::max(quantization, column[n / 2] / std::numbers::ln2);
        }
    }
    // The channel's quiet floor over the whole band: between words, between
    // digits, before the call.
    column.assign(m_total.begin(), m_total.end());
    const auto q = static_cast<std::ptrdiff_t>(kFloorShare * double(n));
    std::nth_element(column.begin(), column.begin() + q, column.end());
    const double floor = std::max(1.0 / 12, double(column[static_cast<std::size_t>(q)]));

    const double threshold = fromDb(m_params.blockSnrDb);
    // The blocks only find candidates: a little wider than the digit's own limits.
    const double twist = fromDb(std::max(m_params.highLouderDb, m_params.highWeakerDb) + 2);

    // Each block's digit from the blocks around it (-1: none).
    std::vector<int> label(n, -1);
    for (std::size_t b = 1; b + 1 < n; ++b) {
        std::array<double, kTones> sum{};
        for (std::size_t k = b - 1; k <= b + 1; ++k)
            for (int t = 0; t < kTones; ++t) sum[t] += m_blocks[k][t];
        const auto best = [&](int from) {
            int i = from;
            for (int t = from; t < from + 4; ++t)
                if (sum[t] > sum[i]) i = t;
            double second = 0;
            for (int t = from; t < from + 4; ++t)
                if (t != i) second = std::max(second, sum[t]);
            return std::pair{i, second};
        };
        const auto [low, lowSecond] = best(0);
        const auto [high, highSecond] = best(4);
        const double lowSnr = sum[low] / (kSmooth * noise[low]);
        const double highSnr = sum[high] / (kSmooth * noise[high]);
        const double ratio = sum[high] / std::max(sum[low], 1e-30);
        if (lowSnr < threshold || highSnr < threshold) continue;
        if (ratio > twist || ratio * twist < 1) continue;
        // Each tone clearly the strongest of its group: noise or speech
        // spreads over the group.
        if (sum[low] < 2 * lowSecond || sum[high] < 2 * highSecond) continue;
        label[b] = low * 4 + (high - 4);
    }

    std::vector<DtmfDigit> out;
    // The smoothed run reaches about a block beyond the tones either side;
    // the digit's own length is judged once its edges are measured.
    const auto minBlocks = static_cast<std::size_t>(
        std::ceil(std::max(0.0, m_params.minDigitSeconds - 0.01) * m_params.rate / double(m_hop)) +
        kSmooth - 1);
    const auto close = [&](std::size_t first, std::size_t last) {
        if (last + 1 - first < minBlocks) return;
        DtmfDigit d;
        if (measure(first, last, noise, floor, d)) out.push_back(d);
    };
    std::size_t first = 0, last = 0;
    int current = -1;
    for (std::size_t b = 0; b < n; ++b) {
        if (label[b] < 0) {
            if (current >= 0 && b - last > kBridge) {
                close(first, last);
                current = -1;
            }
            continue;
        }
        if (label[b] == current && b - last <= kBridge + 1) {
            last = b;
            continue;
        }
        // One block that flips to another digit and back is noise.
        if (current >= 0 && b + 1 < n && label[b + 1] == current) continue;
        if (current >= 0) close(first, last);
        current = label[b];
        first = last = b;
    }
    if (current >= 0) close(first, last);
    return out;
}

bool DtmfReceiver::measure(std::size_t first, std::size_t last,
                           const std::array<double, kTones>& noise, double floor,
                           DtmfDigit& d) const {
    std::array<double, kTones> sum{};
    for (std::size_t b = first; b <= last; ++b)
        for (int t = 0; t < kTones; ++t) sum[t] += m_blocks[b][t];
    const double count = double(last + 1 - first);
    const auto pick = [&](int from, double& snr, double& dominance) {
        int i = from;
        for (int t = from; t < from + 4; ++t)
            if (sum[t] > sum[i]) i = t;
        double second = 1e-30;
        for (int t = from; t < from + 4; ++t)
            if (t != i) second = std::max(second, sum[t]);
        snr = std::max(sum[i] / (count * noise[i]) - 1, 1e-6);
        dominance = sum[i] / second;
        return i;
    };
    double lowSnr = 0, highSnr = 0, lowDom = 0, highDom = 0;
    const int low = pick(0, lowSnr, lowDom);
    const int high = pick(4, highSnr, highDom);
    d.digit = DtmfDigitOf(low, high - 4);
    // The run, smoothed, reaches about a block beyond the tones; the
    // edges are where a block's own power of the two tones rises to a
    // quarter of the run's usual one: the block half full of the tones.
    std::vector<float> q;
    for (std::size_t b = first; b <= last; ++b) q.push_back(m_blocks[b][low] + m_blocks[b][high]);
    auto sorted = q;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float quarter = sorted[sorted.size() / 2] / 4;
    std::size_t from = 0, to = q.size() - 1;
    while (from < to && q[from] < quarter) ++from;
    while (to > from && q[to] < quarter) --to;
    d.start = (first + from) * m_hop + m_size / 2;
    d.end = std::min((first + to) * m_hop + m_size / 2, m_samples.size());
    d.snrDb = db(std::min(lowSnr, highSnr));
    d.powerDb = db((sum[low] + sum[high]) / count);
    d.dominanceDb = db(std::min(lowDom, highDom));
    if (d.end <= d.start || double(d.end - d.start) < m_params.minDigitSeconds * m_params.rate)
        return false;

    // The digit's middle, its edges' smear left out, measured whole.
    const std::size_t trim = (d.end - d.start) / 10;
    const auto x =
        std::span<const float>(m_samples).subspan(d.start + trim, d.end - d.start - 2 * trim);
    const double lowHz = kTonesHz[low] / m_params.rate, highHz = kTonesHz[high] / m_params.rate;
    const double share = 0.035 + m_params.rateUncertainty;
    const Tone l = strongest(x, lowHz, share), h = strongest(x, highHz, share);
    if (l.atEdge || h.atEdge) return false;
    d.lowOffset = l.frequency / lowHz - 1;
    d.highOffset = h.frequency / highHz - 1;
    d.twistDb = db(h.power / std::max(l.power, 1e-30));
    const double offTolerance = kToneTolerance + m_params.rateUncertainty;
    if (std::abs(d.lowOffset) > offTolerance || std::abs(d.highOffset) > offTolerance ||
        std::abs(d.highOffset - d.lowOffset) > kRatioTolerance)
        return false;
    if (d.twistDb > m_params.highLouderDb || -d.twistDb > m_params.highWeakerDb) return false;

    double power = 0;
    for (const float v : x) power += double(v) * v;
    power /= double(x.size());
    const double rest = std::max(0.0, power - l.power - h.power);
    const double unexplained = std::max(0.0, rest - 2 * floor);
    if (l.power < kPurity * unexplained || h.power < kPurity * unexplained) return false;
    // What white noise of the rest's power puts in a Hann window's bin.
    const double bin = 3 * std::max(rest, floor) / double(x.size());
    for (const auto& t : {l, h})
        if (2 * t.frequency < 0.5 &&
            tonePower(x, 2 * t.frequency) > kHarmonicShare * t.power + kNoiseLines * bin)
            return false;
    return standsAlone(x, l.frequency, h.frequency, std::min(l.power, h.power));
}

bool DtmfReceiver::standsAlone(std::span<const float> x, double low, double high,
                               double weaker) const {
    const double bin = 1.0 / double(x.size());  // cycles a sample
    const double from = 300 / m_params.rate, to = std::min(3400 / m_params.rate, 0.47);
    std::vector<double> lines;
    double strongest = 0;
    for (double f = from; f <= to; f += bin / 2) {
        if (std::abs(f - low) < 2.5 * bin || std::abs(f - high) < 2.5 * bin) continue;
        lines.push_back(tonePower(x, f));
        strongest = std::max(strongest, lines.back());
    }
    if (lines.empty()) return true;
    std::nth_element(lines.begin(), lines.begin() + lines.size() / 2, lines.end());
    const double noise = lines[lines.size() / 2] / std::numbers::ln2;
    return weaker >= kLineShare * std::max(0.0, strongest - kNoiseLines * noise);
}

}  // namespace inspect
