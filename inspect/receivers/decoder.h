#pragma once
// FSK caller-ID messages in one channel at 8000 Hz, with spandsp's
// receivers: ETSI CLIP (V.23) and Bell 202 (CLASS), each run over the whole
// channel (DTMF has a receiver of its own, at the recording's rate:
// dtmf_receiver.h). spandsp drops an FSK message whose checksum fails without a
// word, so the FSK bits are also framed here, to tell a burst that carried
// a damaged message from one that carried none.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "inspect/receivers/burst_anatomy.h"

namespace inspect {

enum class Receiver { Clip, Class, Dtmf };

struct Message {
    Receiver receiver = Receiver::Clip;
    std::size_t position = 0;  // 8000 Hz samples: where the receiver had it whole
    bool checksumOk = true;
    int repairedBits = 0;  // FSK: bits flipped to make the checksum hold (see checksum_repair.h)
    std::string number, name, datetime;
    std::string numberAbsent, nameAbsent;  // the reason code sent instead ("O", "P"), if any
    std::vector<std::uint8_t> bytes;       // as received (FSK: type, length, body)
    // FSK: the first field rule the message breaks (message_fields.h), empty
    // when it breaks none. A checksum that holds proves little on its own.
    std::string fieldFault;
    FskAnatomy anatomy;  // FSK, from our receivers: the burst as a line tester takes it apart
    // DTMF carries no checksum: a message whose framing or cadence says a
    // digit is missing, or whose digit was too short or weak to trust, is
    // incomplete. heard: the number as heard, '?' where a digit is missing;
    // notes: which digit, and why.
    bool incomplete = false;
    std::string heard;
    std::vector<std::string> notes;
};

// Whether a message can be trusted: its checksum holds, every field is
// plausible and no digit is missing.
bool IsValid(const Message& m);

// fskStretches: [start, end) in 8000 Hz samples where FSK tones were seen;
// only there are the bits framed again to find a damaged message (the
// framing costs as much as a receiver).
struct Stretch {
    std::size_t start, end;
};
std::vector<Message> DecodeChannel(std::span<const std::int16_t> at8k,
                                   std::span<const Stretch> fskStretches = {});

// An FSK message's fields from its bytes (type, length, body); false when
// they do not hold together.
bool ParseFskMessage(std::span<const std::uint8_t> bytes, Message& out);

}  // namespace inspect
