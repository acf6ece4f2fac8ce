#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The caller-ID device this recorder supports, written down once: the
// watcher selects by it, and the simulator, the demo and the tests describe
// "a supported device" from it.
namespace device::supported {

// Product strings of the two models, compared exactly (case and spaces count).
inline constexpr std::array<std::string_view, 2> kNames = {"Ravdok - Caller ID Device",
                                                           "Veriviz - Caller ID Device"};
inline constexpr std::string_view kManufacturer = "Ornivex";
inline constexpr std::uint16_t kVendorId = 0x0403;
inline constexpr std::uint16_t kProductId = 0xBC07;

constexpr bool IsSupportedName(std::string_view name) {
    for (std::string_view supported : kNames) {
        if (name == supported) return true;
    }
    return false;
}

}  // namespace device::supported
