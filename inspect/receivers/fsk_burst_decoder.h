#pragma once
// One FSK caller-ID burst decoded with the inspector's own receivers, at the
// recording's rate: the block normalization's steps and the hum taken out,
// the receiver of the burst's standard (then the other's), and a message
// whose checksum fails repaired when one repair clearly stands out.

#include <cstdint>
#include <optional>
#include <span>

#include "inspect/events/line_events.h"
#include "inspect/reading/rate_estimate.h"
#include "inspect/receivers/decoder.h"

namespace inspect {

// channel: the channel's bytes as saved; burst: where its tones were seen,
// in samples; kind: V23, Bell202 or Fsk (either). The message found, with
// `position` its end at 8000 Hz (as DecodeChannel counts), checksumOk and
// repairedBits set; a message whose checksum fails beyond repair comes with
// checksumOk false. Nothing when no message was framed.
// tonesRate: the rate the burst's own tones imply (0: none); where the
// file's rate finds no valid message, the receivers are made for it too.
std::optional<Message> DecodeFskBurst(std::span<const std::uint8_t> channel, Span burst,
                                      BurstKind kind, double rate, double tonesRate = 0);

}  // namespace inspect
