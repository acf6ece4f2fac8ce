#include "dtmf_receiver.h"

#include <algorithm>
#include <cmath>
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
    m_ring.assign(m_size, 0.0f);
}

void DtmfReceiver::feed(std::span<const float> samples) {
    for (const float x : samples) {
        m_ring[m_fed % m_size] = x;
        ++m_fed;
        if (++m_sinceBlock >= m_hop && m_fed >= m_size) {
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
    const std::size_t oldest = m_fed % m_size;
    for (std::size_t k = 0; k < m_size; ++k) {
        const double x = m_ring[(oldest + k) % m_size];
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
}

std::vector<DtmfDigit> DtmfReceiver::digits() const {
    const std::size_t n = m_blocks.size();
    if (n < kSmooth) return {};
    // The noise at each tone: the median block (an exponential's median is
    // ln 2 of its mean), never below what the 8-bit steps alone leave.
    std::array<double, kTones> noise{};
    {
        std::vector<float> column(n);
        const double quantization = 2 * (1.0 / 12) / double(m_size);
        for (int t = 0; t < kTones; ++t) {
            for (std::size_t b = 0; b < n; ++b) column[b] = m_blocks[b][t];
            std::nth_element(column.begin(), column.begin() + n / 2, column.end());
            noise[t] = std::max(quantization, column[n / 2] / std::numbers::ln2);
        }
    }
    const double threshold = std::pow(10.0, m_params.blockSnrDb / 10);
    const double twist = std::pow(10.0, m_params.maxTwistDb / 10);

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
    const auto minBlocks = static_cast<std::size_t>(
        std::ceil(m_params.minDigitSeconds * m_params.rate / double(m_hop)) + kSmooth - 1);
    const auto close = [&](std::size_t first, std::size_t last) {
        if (last + 1 - first < minBlocks) return;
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
        DtmfDigit d;
        d.digit = DtmfDigitOf(low, high - 4);
        // The run, smoothed, reaches about a block beyond the tones; the
        // edges are where a block's own power of the two tones rises to a
        // quarter of the run's usual one: the block half full of the tones.
        std::vector<float> q;
        for (std::size_t b = first; b <= last; ++b)
            q.push_back(m_blocks[b][low] + m_blocks[b][high]);
        auto sorted = q;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const float quarter = sorted[sorted.size() / 2] / 4;
        std::size_t from = 0, to = q.size() - 1;
        while (from < to && q[from] < quarter) ++from;
        while (to > from && q[to] < quarter) --to;
        d.start = (first + from) * m_hop + m_size / 2;
        d.end = (first + to) * m_hop + m_size / 2;
        d.snrDb = db(std::min(lowSnr, highSnr));
        d.powerDb = db((sum[low] + sum[high]) / count);
        d.twistDb = db(sum[high] / std::max(sum[low], 1e-30));
        d.dominanceDb = db(std::min(lowDom, highDom));
        out.push_back(d);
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

}  // namespace inspect
