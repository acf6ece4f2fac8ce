#pragma once
// An FSK caller-ID receiver at the recording's own rate, for one standard's
// pair of tones: per sample, each tone correlated over one bit (quadrature
// sums); the bit clock from the burst itself (the transitions of the
// channel seizure and the message, over the whole burst, so a rate or a
// clock off by up to 5 % is found, not assumed, and the tones are looked
// for where that clock puts them); each bit decided with two neighbours
// either side at one unbroken phase, each tone weighed by its level as the
// burst's own bits show it (a weak space tone); bytes framed by their start
// and stop bits after the mark run. Each data bit keeps its certainty, for
// the checksum repair.
//
// Made once per standard and rate; feed() may be called again for another
// burst and replaces what was found. Not for use from two threads at once.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "inspect/receivers/burst_anatomy.h"

namespace inspect {

struct FskTones {
    double mark = 0, space = 0;  // Hz: the 1 and the 0 bits
    double baud = 0;
};
inline constexpr FskTones kV23Tones{1300, 2100, 1200};
inline constexpr FskTones kBell202Tones{1200, 2200, 1200};

// One message as framed after a mark run: its type byte, its length byte,
// that many bytes, and the checksum byte, whether or not the checksum holds.
struct FskFrame {
    std::size_t start = 0,
                end = 0;  // samples of the channel: the first start bit, the last stop bit
    std::vector<std::uint8_t> bytes;  // type, length, body, checksum
    // One per data bit, 8 a byte, least significant first: how much more
    // likely the bit as decided is than its opposite (a log-likelihood
    // ratio, ≥ 0; about 0 is a guess).
    std::vector<float> certainty;
    bool checksumOk = false;
    FskAnatomy anatomy;
    // How far the mark tone sat from where the receiver looked for it (Hz).
    double markOffsetHz = 0;
};

class FskReceiver {
  public:
    // rate: samples per second of what feed() gets.
    FskReceiver(FskTones tones, double rate);

    // One burst with some quiet around it (the quiet is where the noise is
    // measured), `at` being its first sample's index in the channel; the
    // frames found are kept in the channel's samples. Too short, silent or
    // NaN-free garbage input gives no frames, never a fault.
    void feed(std::span<const float> samples, std::size_t at);

    // Candidates in the order of the bursts' bits: each start after a mark
    // run of plausible length that framed a known message type and all of
    // its bytes. Where the bit clock and the rate given disagree, the
    // frames with the tones where the clock puts them come first, then
    // those with the tones where the rate given puts them (a sender whose
    // clock is off but whose tones are not).
    const std::vector<FskFrame>& frames() const { return m_frames; }

    // How far the mark tone sat from this receiver's, in Hz, as the phase
    // ran on from one mark bit to the next (0 when there were none): a
    // tone or two off (1.5 %) for the right standard, about 100 Hz for the
    // other's.
    double markOffsetHz() const { return m_markOffset; }

  private:
    void useRate(double rate);
    void correlate(std::span<const float> x);
    double findClock(double& offset) const;
    void pass(std::span<const float> samples, std::size_t at, double rate);
    void decideBits(double period, double offset);
    FskAnatomy measure(std::size_t firstStart, double period, double offset) const;
    FskTones tonesFound(double period, double offset) const;
    bool plausiblePreamble(std::size_t firstStart, const FskAnatomy& a) const;
    void decideOverNeighbours(double period, double offset, double markLevel, double spaceLevel);
    void frame(std::size_t at, double period, double offset);

    FskTones m_tones;                             // where this pass looks for the tones
    FskTones m_made;                              // the standard's, as made
    double m_given;                               // the rate as made
    double m_rate = 0;                            // the rate the burst's own clock implies
    std::size_t m_window = 0;                     // samples in one bit's correlation
    std::vector<float> m_mark, m_space, m_diff2;  // per window start
    // Each tone's correlation per window start, its phase counted from the
    // stretch's first sample: steady through a steady tone.
    std::vector<std::complex<float>> m_markSum, m_spaceSum;
    std::vector<float> m_soft;  // per bit: + mark, − space, scaled so each sits at ±1
    double m_sigma = 1;
    double m_markOffset = 0;  // the spread of m_soft about ±1
    std::vector<FskFrame> m_frames;
};

}  // namespace inspect
