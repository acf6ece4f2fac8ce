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
// Not thread-safe; one object per channel. Never throws for its input.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace inspect {

struct DtmfReceiverParams {
    double rate = 7200;  // samples per second of what is fed
    // A block's tone must stand this far over the noise at its frequency,
    // in both groups, for the block to count towards a digit.
    double blockSnrDb = 6;
    // How far the high tone may lie above or below the low one.
    double maxTwistDb = 14;
    // Shorter runs of blocks are not digits (noise, a click).
    double minDigitSeconds = 0.02;
};

struct DtmfDigit {
    char digit = 0;          // '0'-'9', '*', '#', 'A'-'D'
    std::size_t start = 0;   // samples from the first fed: where its tones began
    std::size_t end = 0;     // and where they ended
    double snrDb = 0;        // its weaker tone over the noise at that tone, over the digit
    double powerDb = 0;      // both tones' power, dB of (sample steps)²
    double twistDb = 0;      // high tone over low tone
    double dominanceDb = 0;  // each tone over the next strongest of its group, the lesser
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

    DtmfReceiverParams m_params;
    std::size_t m_size;  // samples in a block
    std::size_t m_hop;   // samples from one block to the next
    std::array<double, kTones> m_coefficient;
    std::vector<float> m_ring;  // the last m_size samples, circular
    std::size_t m_fed = 0;
    std::size_t m_sinceBlock = 0;
    std::vector<Powers> m_blocks;  // each tone's power, block by block
};

// The digit of a low and a high tone, each 0..3 ('1' for 697 + 1209 Hz).
char DtmfDigitOf(int low, int high);

}  // namespace inspect
