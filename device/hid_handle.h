#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace device {

// One open HID device, as a backend hands it out.
//
// Thread: read() runs on one thread only (the link's reader); interrupt() may
// be called from any other thread while a read is in progress. The handle is
// destroyed (which closes the device) only after its reader has stopped.
// Lifetime: must not outlive the backend that opened it.
class HidHandle {
  public:
    virtual ~HidHandle() = default;

    // Reads one input report into data (at most length bytes), waiting up to
    // timeoutMs. Returns the number of bytes read, 0 when nothing arrived in
    // time, or a negative value when the device failed (e.g. was unplugged).
    // After an unplug, reports the system had already received for this
    // handle come first where it keeps them (hidraw does); every read after
    // the first failure fails too.
    // Bytes are as the OS hands them over: for a device without report IDs
    // the report comes without an ID byte.
    virtual int read(std::uint8_t* data, std::size_t length, int timeoutMs) = 0;

    // Makes a read in progress return soon. A backend that cannot do this
    // leaves it a no-op and relies on the short read timeout.
    virtual void interrupt() {}

    // The device's HID report descriptor, empty when it cannot be had.
    virtual std::vector<std::uint8_t> reportDescriptor() = 0;

    // How the last reportDescriptor() had its bytes, in a few words for the
    // device trace (e.g. "rebuilt from Windows' input capabilities").
    virtual std::string reportDescriptorOrigin() const { return "read from the device"; }
};

}  // namespace device
