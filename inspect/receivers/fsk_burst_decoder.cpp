#include "inspect/receivers/fsk_burst_decoder.h"

#include <algorithm>
#include <cmath>

#include "inspect/reading/block_steps.h"
#include "inspect/receivers/checksum_repair.h"
#include "inspect/receivers/fsk_receiver.h"
#include "inspect/receivers/message_fields.h"

namespace inspect {

namespace {

struct Found {
    std::optional<Message> valid, damaged;
};

// The burst through each standard's receiver made for rxRate; frequencies
// and the bit rate then given at fileRate.
Found decodeAt(std::span<const float> samples, std::size_t from, BurstKind kind, double rxRate,
               double fileRate) {
    const Receiver order[2] = {
        kind == BurstKind::Bell202 ? Receiver::Class : Receiver::Clip,
        kind == BurstKind::Bell202 ? Receiver::Clip : Receiver::Class,
    };
    const double scale = fileRate / rxRate;
    // Each receiver may decode the other standard's tones, and the tones'
    // lines may name the wrong one under hum or noise: both are asked, and
    // where both decode, the one whose mark tone sat nearer its own names
    // the standard (100 Hz apart: 1200 against 1300).
    Found out;
    double validOffset = 0;
    for (const auto r : order) {
        FskReceiver rx(r == Receiver::Clip ? kV23Tones : kBell202Tones, rxRate);
        rx.feed(samples, from);
        for (const auto& f : rx.frames()) {
            const auto repair = RepairChecksum(f.bytes, f.certainty);
            Message m;
            m.receiver = r;
            m.position = static_cast<std::size_t>(std::llround(f.end * 8000.0 / fileRate));
            m.bytes.assign(repair.bytes.begin(), repair.bytes.end() - 1);
            if (!ParseFskMessage(m.bytes, m)) continue;
            m.anatomy = f.anatomy;
            m.anatomy.baud *= scale;
            m.anatomy.markHz *= scale;
            m.anatomy.spaceHz *= scale;
            if (repair.kind == RepairKind::Intact || repair.kind == RepairKind::Repaired) {
                m.checksumOk = true;
                m.repairedBits = repair.flippedBits;
                const double offset = std::abs(f.markOffsetHz);
                if (!out.valid || offset < validOffset)
                    out.valid = std::move(m), validOffset = offset;
                break;
            }
            // Damaged beyond a clear repair: the checksum failing, or holding
            // over fields that cannot be (errors that cancelled in the sum).
            m.checksumOk = f.checksumOk;
            m.fieldFault = FskFieldFault(m.bytes);
            if (!out.damaged) out.damaged = std::move(m);
        }
        // The other standard's receiver is asked even when this one framed a
        // damaged message (the tones' lines may have named the wrong
        // standard: a burst without a seizure), but a damaged message of
        // the standard named is kept over the other's.
    }
    return out;
}

}  // namespace

std::optional<Message> DecodeFskBurst(std::span<const std::uint8_t> channel, Span burst,
                                      BurstKind kind, double rate, double tonesRate) {
    if (!(rate > 0) || burst.start >= burst.end || burst.start >= channel.size()) return {};
    // Some quiet either side: in noise the burst's edges as the level or
    // the tones saw them may be a tenth of a second late at its start and
    // far early at its end (its last bytes are no louder than the noise
    // over a whole periodogram's window).
    const auto before = static_cast<std::size_t>(0.1 * rate);
    const auto after = static_cast<std::size_t>(0.5 * rate);
    const std::size_t from = burst.start > before ? burst.start - before : 0;
    const auto samples = WithoutBlockSteps(channel, from, burst.end + after);
    auto found = decodeAt(samples, from, kind, rate, rate);
    // Tones that imply another rate than the file's, off by more than the
    // receiver's own clock search allows for them (a box at its top rate
    // and a sender a little off): the receivers are made for that rate too.
    // Only a rate a device could stream at with a sender's tones 2 % off:
    // tones further off say the device's rate is wrong, which the rate's
    // own cause tells.
    constexpr double kOtherRate = 0.003, kSenderOff = 0.02;
    const bool plausible = tonesRate >= kDeviceMinRate * (1 - kSenderOff) &&
                           tonesRate <= kDeviceMaxRate * (1 + kSenderOff);
    if (!found.valid && plausible && std::abs(tonesRate / rate - 1) > kOtherRate) {
        auto there = decodeAt(samples, from, kind, tonesRate, rate);
        if (there.valid) return there.valid;
    }
    if (found.valid) return found.valid;
    return found.damaged;
}

}  // namespace inspect
