#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/hid_handle.h"

namespace device {

// One HID interface as enumeration reports it. Strings are UTF-8.
struct DeviceInfo {
    std::string path;
    std::string product;
    std::string manufacturer;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;  // of the top-level collection listed
};

// The boundary to the operating system's HID services.
//
// Thread: every member may be called from any thread; a backend serializes
// whatever its platform library needs serialized. Lifetime: outlives every
// link and every handle it serves.
class HidBackend {
  public:
    virtual ~HidBackend() = default;

    // The HID interfaces present now, in the system's enumeration order. A
    // device may appear more than once (e.g. once per top-level collection).
    virtual std::vector<DeviceInfo> enumerate() = 0;

    // Opens the device at path; shared asks that other programs may keep it
    // open too. Throws device::OpenError on failure.
    virtual std::unique_ptr<HidHandle> open(const std::string& path, bool shared) = 0;
};

}  // namespace device
