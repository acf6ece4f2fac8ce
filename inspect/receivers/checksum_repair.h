#pragma once
// Repairing an FSK caller-ID message whose checksum fails, from how certain
// the receiver was of each bit: flip the least certain bits, a few at a
// time, until the checksum holds and the message still reads as one (its
// structure, and each field as the exchange sends it). A repair is taken
// only when one choice stands clearly above every other that also holds:
// a number repaired wrong is worse than a message left corrupt.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace inspect {

enum class RepairKind {
    Intact,        // the checksum and every field held as received, and no unsure bits
                   // flipped together would hold as well
    Repaired,      // one set of flips stands out; `bytes` carries it
    Ambiguous,     // several sets of flips hold (the message as received among them),
                   // none clearly the likeliest
    Unrepairable,  // no set searched holds (or the input is malformed)
};

struct RepairOutcome {
    RepairKind kind = RepairKind::Unrepairable;
    std::vector<std::uint8_t> bytes;  // type, length, body, checksum: as repaired, else as given
    int flippedBits = 0;
};

// bytes: type, length, body and checksum byte (all of them summing to 0
// mod 256 when intact); certainty: one log-likelihood ratio per data bit,
// 8 a byte, least significant first (see FskFrame).
RepairOutcome RepairChecksum(std::span<const std::uint8_t> bytes, std::span<const float> certainty);

// Whether a message (type, length, body; no checksum) reads as an exchange
// sends one: every rule of message_fields.h holds.
bool PlausibleFskFields(std::span<const std::uint8_t> message);

// "valid after repairing 1 bit", "… 2 bits"; empty for none.
std::string RepairWords(int repairedBits);

}  // namespace inspect
