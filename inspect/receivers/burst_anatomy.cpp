#include "inspect/receivers/burst_anatomy.h"

#include <cmath>
#include <cstdio>

#include "inspect/reading/rate_estimate.h"

namespace inspect {
namespace {

// Bell 202 caller ID, Telcordia GR-30-CORE (as secondary sources quote it):
// mark 1200 ± 12 Hz, space 2200 ± 22 Hz, 1200 ± 12 b/s; a channel seizure
// of 300 bits, then 180 ± 25 mark bits.
constexpr FskTolerances kBell202{{1200, 1}, {1200, 1}, {2200, 1}, 155, 205, 0, 0};
// V.23 caller ID, ETSI EN 300 659-1 with ITU-T V.23's tones (as secondary
// sources quote them): mark 1300 Hz and space 2100 Hz ± 1.5 %, 1200 b/s
// ± 1 %; 300 seizure bits and 180 ± 25 mark bits, where BT's variant
// (SIN 227) sends 96 to 315 seizure bits and 55 to 90 mark bits: the
// ranges below hold both.
constexpr FskTolerances kV23{{1200, 1}, {1300, 1.5}, {2100, 1.5}, 55, 205, 96, 315};

std::string judged(const char* what, double value, const char* unit, Tolerance t) {
    const double off = 100 * (value / t.nominal - 1);
    if (std::abs(off) <= t.percent) return {};
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %.0f %s, %.1f %% %s; the standard allows ±%g %%", what,
                  value, unit, std::abs(off),
                  off > 0 ? (unit[0] == 'b' ? "fast" : "high") : (unit[0] == 'b' ? "slow" : "low"),
                  t.percent);
    return buf;
}

}  // namespace

double TwistDb(const FskAnatomy& a) {
    if (!(a.markLevel > 0) || !(a.spaceLevel > 0)) return 0;
    return 20 * std::log10(a.spaceLevel / a.markLevel);
}

const FskTolerances* TolerancesOf(BurstKind standard) {
    if (standard == BurstKind::Bell202) return &kBell202;
    if (standard == BurstKind::V23) return &kV23;
    return nullptr;
}

std::vector<std::string> OutOfTolerance(const FskAnatomy& a, BurstKind standard,
                                        bool tonesSetRate) {
    std::vector<std::string> out;
    const auto* t = TolerancesOf(standard);
    if (!t || !(a.baud > 0)) return out;
    for (auto s :
         {judged("bit rate", a.baud, "b/s", t->baud),
          tonesSetRate || !(a.markHz > 0) ? "" : judged("mark tone", a.markHz, "Hz", t->mark),
          tonesSetRate || !(a.spaceHz > 0) ? "" : judged("space tone", a.spaceHz, "Hz", t->space)})
        if (!s.empty()) out.push_back(s);
    return out;
}

std::string AnatomyWords(const FskAnatomy& a, BurstKind standard) {
    if (!(a.baud > 0)) return {};
    const auto* t = TolerancesOf(standard);
    const auto off = [&](double v, const Tolerance* n) -> std::string {
        if (!n || !(v > 0)) return "";
        char buf[32];
        std::snprintf(buf, sizeof buf, " (%+.1f %%)", 100 * (v / n->nominal - 1));
        return buf;
    };
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "seizure %d bits, mark run %d bits, bit rate %.1f b/s%s, mark %.1f Hz%s at %.1f "
                  "steps, space %.1f Hz%s at %.1f steps, twist %+.1f dB",
                  a.seizureBits, a.markBits, a.baud, off(a.baud, t ? &t->baud : nullptr).c_str(),
                  a.markHz, off(a.markHz, t ? &t->mark : nullptr).c_str(), a.markLevel, a.spaceHz,
                  off(a.spaceHz, t ? &t->space : nullptr).c_str(), a.spaceLevel, TwistDb(a));
    return buf;
}

}  // namespace inspect
