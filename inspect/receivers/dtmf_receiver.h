#pragma once
// A DTMF receiver at the recording's own rate: no resampling, the eight
// DTMF tones measured with Goertzel filters over blocks of about 12.8 ms
// (half-overlapping), which is the shortest block that still tells 697 from
// 770 Hz. It is fed samples (any number at a time) and asked for the digits
// it found. The noise at each tone is measured over everything fed (the
// median block: a recording is mostly quiet), so the digits are decided only
// when asked, and a digit's strength is judged against that noise, not
// against a fixed level.
//
// The blocks only find where a digit may be. Each such stretch is then
// measured whole, as a receiver that must not hear speech does (ITU-T Q.24
// gives the limits a receiver must operate and must not operate at):
// - each tone's frequency to a tenth of a per cent: within 1.5 % of its
//   nominal it must operate, beyond 3.5 % it must not. The rate may itself
//   be a few per cent off (Params::rateUncertainty); the ratio of the two
//   tones, which no rate moves, is held to the grid in any case;
// - twist from +4 to -8 dB must operate (high tone over low; wider here);
// - 40 ms of tones must operate, 23 ms must not;
// - purity: each tone must stand over what the two tones leave of the band,
//   beyond the channel's quiet floor, and neither may bring a strong second
//   harmonic. Voiced speech is a comb of harmonics: two of them may fit the
//   grid for a moment, but the rest of the comb is still there.
//
// Not thread-safe; one object per channel. Never throws for its input.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace inspect {

struct DtmfReceiverParams {
    double rate = 7200;  // samples per second of what is fed
    // How far the rate may be off, as a share: each tone is then allowed
    // that much further off its nominal frequency, all of a digit's tones
    // the same way. 0 where the rate is pinned (FSK tones, the DTMF grid).
    double rateUncertainty = 0.04;
    // A block's tone must stand this far over the noise at its frequency,
    // in both groups, for the block to count towards a digit.
    double blockSnrDb = 6;
    // How far the high tone may lie above and below the low one.
    double highLouderDb = 10;
    double highWeakerDb = 12;
    // Shorter tones are not digits (noise, a click, a syllable): between the
    // 23 ms that must not operate and the 40 ms that must.
    double minDigitSeconds = 0.03;
};

struct DtmfDigit {
    char digit = 0;          // '0'-'9', '*', '#', 'A'-'D'
    std::size_t start = 0;   // samples from the first fed: where its tones began
    std::size_t end = 0;     // and where they ended
    double snrDb = 0;        // its weaker tone over the noise at that tone, over the digit
    double powerDb = 0;      // both tones' power, dB of (sample steps)²
    double twistDb = 0;      // high tone over low tone
    double dominanceDb = 0;  // each tone over the next strongest of its group, the lesser
    // Each tone's measured frequency over its nominal one at the receiver's
    // rate, less 1 (0.01: 1 % high).
    double lowOffset = 0, highOffset = 0;
};

class DtmfReceiver {
  public:
    explicit DtmfReceiver(const DtmfReceiverParams& params);

    // Samples in sample steps (any DC taken out), continuing what came before.
    void feed(std::span<const float> samples);

    // The digits heard in all that was fed so far, in time order.
    std::vector<DtmfDigit> digits() const;

    const DtmfReceiverParams& params() const { return m_params; }

  private:
    static constexpr int kTones = 8;
    using Powers = std::array<float, kTones>;

    void block();
    // The stretch [first, last] of blocks that held one digit's tones,
    // measured whole; false where it is no digit.
    bool measure(std::size_t first, std::size_t last, const std::array<double, kTones>& noise,
                 double floor, DtmfDigit& d) const;
    // Whether the two tones (cycles a sample) stand clear of every other
    // line of the band in x, the weaker of them at `weaker`.
    bool standsAlone(std::span<const float> x, double low, double high, double weaker) const;

    DtmfReceiverParams m_params;
    std::size_t m_size;  // samples in a block
    std::size_t m_hop;   // samples from one block to the next
    std::array<double, kTones> m_coefficient;
    std::vector<float> m_samples;  // all that was fed: digits are measured on it
    std::size_t m_sinceBlock = 0;
    std::vector<Powers> m_blocks;  // each tone's power, block by block
    std::vector<float> m_total;    // each block's whole power
};

// The digit of a low and a high tone, each 0..3 ('1' for 697 + 1209 Hz).
char DtmfDigitOf(int low, int high);

}  // namespace inspect
