#include "fsk_burst_decoder.h"

#include <algorithm>
#include <cmath>

#include "block_steps.h"
#include "checksum_repair.h"
#include "fsk_receiver.h"

namespace inspect {

std::optional<Message> DecodeFskBurst(std::span<const std::uint8_t> channel, Span burst,
                                      BurstKind kind, double rate) {
    if (!(rate > 0) || burst.start >= burst.end || burst.start >= channel.size()) return {};
    // Some quiet either side: in noise the burst's edges as the level or
    // the tones saw them may be a tenth of a second late at its start and
    // far early at its end (its last bytes are no louder than the noise
    // over a whole periodogram's window).
    const auto before = static_cast<std::size_t>(0.1 * rate);
    const auto after = static_cast<std::size_t>(0.5 * rate);
    const std::size_t from = burst.start > before ? burst.start - before : 0;
    const auto samples = WithoutBlockSteps(channel, from, burst.end + after);

    const Receiver order[2] = {
        kind == BurstKind::Bell202 ? Receiver::Class : Receiver::Clip,
        kind == BurstKind::Bell202 ? Receiver::Clip : Receiver::Class,
    };
    // Each receiver may decode the other standard's tones, and the tones'
    // lines may name the wrong one under hum or noise: both are asked, and
    // where both decode, the one whose mark tone sat nearer its own names
    // the standard (100 Hz apart: 1200 against 1300).
    std::optional<Message> damaged, valid;
    double validOffset = 0;
    for (const auto r : order) {
        FskReceiver rx(r == Receiver::Clip ? kV23Tones : kBell202Tones, rate);
        rx.feed(samples, from);
        for (const auto& f : rx.frames()) {
            const auto repair = RepairChecksum(f.bytes, f.certainty);
            Message m;
            m.receiver = r;
            m.position = static_cast<std::size_t>(std::llround(f.end * 8000.0 / rate));
            m.bytes.assign(repair.bytes.begin(), repair.bytes.end() - 1);
            if (!ParseFskMessage(m.bytes, m)) continue;
            if (repair.kind == RepairKind::Intact || repair.kind == RepairKind::Repaired) {
                m.checksumOk = true;
                m.repairedBits = repair.flippedBits;
                const double offset = std::abs(rx.markOffsetHz());
                if (!valid || offset < validOffset) valid = std::move(m), validOffset = offset;
                break;
            }
            m.checksumOk = false;
            if (!damaged) damaged = std::move(m);
        }
        // The other standard's receiver is asked only when this one framed
        // nothing at all: a damaged message of the right standard is more
        // use than a guess through the wrong tones.
        if (damaged && !valid) break;
    }
    if (valid) return valid;
    return damaged;
}

}  // namespace inspect
