#include "device/sysfs_descriptor.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace device {

std::optional<std::filesystem::path> sysfsReportDescriptorPath(
    std::string_view devicePath, const std::filesystem::path& sysfsRoot) {
    constexpr std::string_view kPrefix = "/dev/";
    if (!devicePath.starts_with(kPrefix)) return std::nullopt;
    const std::string_view node = devicePath.substr(kPrefix.size());
    constexpr std::string_view kHidraw = "hidraw";
    if (!node.starts_with(kHidraw) || node.size() == kHidraw.size()) return std::nullopt;
    const bool digits = std::all_of(node.begin() + kHidraw.size(), node.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) return std::nullopt;
    return sysfsRoot / "class" / "hidraw" / std::string(node) / "device" / "report_descriptor";
}

std::vector<std::uint8_t> readReportDescriptorFile(const std::filesystem::path& file,
                                                   std::size_t maxBytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(maxBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(maxBytes));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace device
