#pragma once
// Whether an FSK caller-ID message reads as an exchange sends one. The
// additive checksum lets one error in 256 through, and errors that cancel
// in it pass whatever they did to the fields; so a message is trusted only
// when every field is what the standards allow: a known message type, a
// known parameter type at a length it can have, a date that is a date, a
// number of digits, a reason of one letter, and the caller's number or a
// reason for its absence (and never both).

#include <cstdint>
#include <span>
#include <string>

namespace inspect {

// message: type, length, body; no checksum. Empty when every rule holds;
// else the first rule broken, in words for support ("the date 02-35 is no
// date", "no number and no reason for its absence").
std::string FskFieldFault(std::span<const std::uint8_t> message);

}  // namespace inspect
