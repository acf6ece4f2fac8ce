#include "inspect/receivers/checksum_repair.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include "inspect/receivers/message_fields.h"

namespace inspect {
namespace {

// Bits searched: any one of them; two among the 24 least certain; three
// among the 12 least certain.
constexpr std::size_t kPairPool = 24;
constexpr std::size_t kTriplePool = 12;
// A flipped bit must have been a fair guess (a log-likelihood ratio of 10
// is about 1 in 20000), and the flips together not far-fetched.
constexpr float kMostBitCertainty = 10;
constexpr float kMostCost = 20;
// A repair is taken when, of everything that could have made the checksum
// fail, it is this likely: the sets of flips searched that hold, the
// errors beyond them (of which one in 256 would also pass the checksum),
// and a message sent or damaged in a way no flip explains (a wrong check
// byte from the exchange, a slipped bit), weighed here as a flip of
// certainty 14 against the message as received.
constexpr double kLeastPosterior = 0.95;
constexpr double kOtherDamage = 1e-6;

struct Candidate {
    float cost = 0;
    std::size_t bits[3]{};
    int count = 0;
};

}  // namespace

bool PlausibleFskFields(std::span<const std::uint8_t> m) { return FskFieldFault(m).empty(); }

std::string RepairWords(int bits) {
    if (bits <= 0) return {};
    return "valid after repairing " + std::to_string(bits) + (bits == 1 ? " bit" : " bits");
}

RepairOutcome RepairChecksum(std::span<const std::uint8_t> bytes,
                             std::span<const float> certainty) {
    RepairOutcome out;
    out.bytes.assign(bytes.begin(), bytes.end());
    if (bytes.size() < 3 || certainty.size() != 8 * bytes.size() ||
        !std::all_of(certainty.begin(), certainty.end(), [](float c) { return std::isfinite(c); }))
        return out;
    const unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
    // A checksum that holds over fields that do not is errors that cancelled
    // in the sum: two or three flips may still mend it.
    const bool holds = (sum & 0xFF) == 0 && PlausibleFskFields(bytes.first(bytes.size() - 1));
    // What flipping bit i adds to the sum.
    const auto delta = [&](std::size_t i) {
        const int weight = 1 << (i % 8);
        return (bytes[i / 8] >> (i % 8)) & 1 ? -weight : weight;
    };
    std::vector<std::size_t> order(certainty.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return certainty[a] < certainty[b]; });
    std::erase_if(order, [&](std::size_t i) { return !(certainty[i] <= kMostBitCertainty); });

    auto work = out.bytes;
    // Weights against the message as received (weight 1): a set of flips
    // weighs e^-(their certainties).
    Candidate best;
    best.cost = kMostCost + 1;
    double searched = 1, holding = 0;
    const auto consider = [&](std::initializer_list<std::size_t> bits) {
        int d = static_cast<int>(sum);
        float cost = 0;
        for (const auto i : bits) d += delta(i), cost += certainty[i];
        searched += std::exp(-double(cost));
        if ((d & 0xFF) != 0 || cost > kMostCost) return;
        for (const auto i : bits) work[i / 8] ^= static_cast<std::uint8_t>(1 << (i % 8));
        const bool ok =
            PlausibleFskFields(std::span<const std::uint8_t>(work).first(work.size() - 1));
        for (const auto i : bits) work[i / 8] ^= static_cast<std::uint8_t>(1 << (i % 8));
        if (!ok) return;
        holding += std::exp(-double(cost));
        if (cost < best.cost) {
            best = {};
            best.cost = cost;
            for (const auto i : bits) best.bits[best.count++] = i;
        }
    };
    const std::size_t pairs = std::min(order.size(), kPairPool);
    const std::size_t triples = std::min(order.size(), kTriplePool);
    for (std::size_t a = 0; a < order.size(); ++a) consider({order[a]});
    for (std::size_t a = 0; a < pairs; ++a)
        for (std::size_t b = a + 1; b < pairs; ++b) consider({order[a], order[b]});
    for (std::size_t a = 0; a < triples; ++a)
        for (std::size_t b = a + 1; b < triples; ++b)
            for (std::size_t c = b + 1; c < triples; ++c) consider({order[a], order[b], order[c]});
    if (holds) {
        // Errors that cancel in the sum (a '3' read as '1' and a '2' as '4'
        // in one number) leave every rule holding: the message as received
        // is taken only when it stands as clearly above those as a repair
        // must (weight 1 against each such set's e^-cost).
        out.kind = 1 / (1 + holding + kOtherDamage) >= kLeastPosterior ? RepairKind::Intact
                                                                       : RepairKind::Ambiguous;
        return out;
    }
    if (best.count == 0) return out;
    // Every set of flips of every bit, searched or not: the product of
    // (1 + e^-certainty).
    double all = 0;
    for (const float c : certainty) all += std::log1p(std::exp(-double(std::max(c, 0.f))));
    const double beyond = std::max(std::exp(all) - searched, 0.0) / 256;
    const double posterior = std::exp(-double(best.cost)) / (holding + beyond + kOtherDamage);
    if (posterior < kLeastPosterior) {
        out.kind = RepairKind::Ambiguous;
        return out;
    }
    for (int k = 0; k < best.count; ++k)
        out.bytes[best.bits[k] / 8] ^= static_cast<std::uint8_t>(1 << (best.bits[k] % 8));
    out.kind = RepairKind::Repaired;
    out.flippedBits = best.count;
    return out;
}

}  // namespace inspect
