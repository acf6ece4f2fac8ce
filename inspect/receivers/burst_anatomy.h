#pragma once
// An FSK caller-ID burst as a line tester takes it apart: the channel
// seizure and the mark run before the message, the bit rate, each tone's
// frequency and level and the twist between them; and each judged against
// its standard's tolerances.

#include <string>
#include <vector>

namespace inspect {

enum class BurstKind;

// Measured by the receiver that framed the message (fsk_receiver.h), in
// the units of the rate the file was read at. baud 0: not measured.
struct FskAnatomy {
    int seizureBits = 0;             // alternating bits (the channel seizure) before the mark run
    int markBits = 0;                // mark bits before the message's first start bit
    double baud = 0;                 // bits a second, from the bit clock over the whole burst
    double markHz = 0, spaceHz = 0;  // each tone's frequency, from its phase bit to bit
    double markLevel = 0, spaceLevel = 0;  // each tone's amplitude over its bits, in sample steps
};

// The space tone's level over the mark tone's, in dB (0 when either is 0).
double TwistDb(const FskAnatomy& a);

// A standard's nominal and tolerance for one quantity.
struct Tolerance {
    double nominal = 0, percent = 0;
};
struct FskTolerances {
    Tolerance baud, mark, space;
    int leastMarkBits = 0, mostMarkBits = 0;        // what exchanges send
    int leastSeizureBits = 0, mostSeizureBits = 0;  // 0: a seizure is not always sent
};
// For V23 or Bell202; nothing for another kind.
const FskTolerances* TolerancesOf(BurstKind standard);

// What of a burst lies outside its standard's tolerance, one sentence
// each: "bit rate 1231 b/s, 2.6 % fast; the standard allows ±1 %". With
// tonesSetRate (the box's rate was measured from these tones, nothing
// else on the line gave it) the tones are nominal by construction: only
// the bit rate is judged, against them. Empty when all is within, or the
// anatomy was not measured.
std::vector<std::string> OutOfTolerance(const FskAnatomy& a, BurstKind standard, bool tonesSetRate);

// The anatomy in words, one line: "seizure 300 bits, mark run 180 bits,
// bit rate 1200.4 b/s (+0.0 %), mark 1300.1 Hz (+0.0 %) at 12.1 steps,
// space 2100.3 Hz (+0.0 %) at 11.8 steps, twist -0.2 dB". Empty when not
// measured.
std::string AnatomyWords(const FskAnatomy& a, BurstKind standard);

}  // namespace inspect
