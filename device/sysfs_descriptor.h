#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace device {

// Linux keeps every hidraw node's report descriptor, as raw bytes, in
// <sysfs>/class/hidraw/hidrawN/device/report_descriptor. Returns that file's
// path for a device path of the form /dev/hidrawN, nothing for other paths.
std::optional<std::filesystem::path> sysfsReportDescriptorPath(
    std::string_view devicePath, const std::filesystem::path& sysfsRoot = "/sys");

// Reads at most maxBytes of a report descriptor file; empty when it cannot be
// read. A descriptor is at most 4096 bytes on Linux (HID_MAX_DESCRIPTOR_SIZE).
std::vector<std::uint8_t> readReportDescriptorFile(const std::filesystem::path& file,
                                                   std::size_t maxBytes = 4096);

}  // namespace device
