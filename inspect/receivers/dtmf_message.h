#pragma once
// DTMF caller-ID messages from the digits a DtmfReceiver heard. A message is
// a start digit (A: the number follows; B or D: a reason code for its
// absence follows), the digits, and the end digit C, sent in a regular
// cadence (digits of 50 to 70 ms with gaps as long). DTMF has no checksum,
// so completeness is judged here: a missing start or end digit, a gap as
// long as two slots of the cadence (a digit lost in it), and a digit much
// shorter or weaker than the others each make the message incomplete, with
// a note that says which digit and why.

#include <cstddef>
#include <span>
#include <vector>

#include "inspect/receivers/decoder.h"
#include "inspect/receivers/dtmf_receiver.h"

namespace inspect {

struct DtmfMessage {
    Message message;                 // receiver Dtmf; position in 8000 Hz samples, as the others
    std::size_t start = 0, end = 0;  // samples at the receiver's rate: its first and last digit
};

// Digits in time order, at `rate` samples a second. Only digits that form a
// message make one (its framing and its digit clock; see formsMessage in the
// source for where the line lies): the rest are tones, not messages, an
// incomplete one included.
std::vector<DtmfMessage> FrameDtmfMessages(std::span<const DtmfDigit> digits, double rate);

}  // namespace inspect
