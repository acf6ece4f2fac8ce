#include "device/report_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace device {
namespace {

// Item types and tags from "Device Class Definition for HID 1.11", 6.2.2.
constexpr std::uint8_t kTypeMain = 0;
constexpr std::uint8_t kTypeGlobal = 1;
constexpr std::uint8_t kMainInput = 0x8;
constexpr std::uint8_t kGlobalReportSize = 0x7;
constexpr std::uint8_t kGlobalReportId = 0x8;
constexpr std::uint8_t kGlobalReportCount = 0x9;
constexpr std::uint8_t kGlobalPush = 0xA;
constexpr std::uint8_t kGlobalPop = 0xB;
constexpr std::uint8_t kLongItemPrefix = 0xFE;

// Far beyond any real report (the link caps reports at a few kilobytes);
// keeps the sums below from overflowing on hostile input.
constexpr std::uint64_t kMaxReportBits = std::uint64_t{1} << 32;
constexpr std::size_t kMaxPushDepth = 32;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

}  // namespace

std::optional<ReportLayout> parseReportDescriptor(std::span<const std::uint8_t> descriptor) {
    GlobalState global;
    std::vector<GlobalState> stack;
    std::map<std::uint32_t, std::uint64_t> inputBits;  // by report ID
    bool numbered = false;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long item: prefix, data size, long tag, data. No long item
            // tags are defined, so its data is skipped.
            if (descriptor.size() - pos < 3) return std::nullopt;
            const std::size_t dataSize = descriptor[pos + 1];
            if (descriptor.size() - pos - 3 < dataSize) return std::nullopt;
            pos += 3 + dataSize;
            continue;
        }
        const std::size_t sizeCode = prefix & 0x3;
        const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        const std::uint8_t type = (prefix >> 2) & 0x3;
        const std::uint8_t tag = prefix >> 4;
        if (descriptor.size() - pos - 1 < dataSize) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < dataSize; ++i) {
            value |= std::uint32_t{descriptor[pos + 1 + i]} << (8 * i);
        }
        pos += 1 + dataSize;

        if (type == kTypeGlobal) {
            switch (tag) {
                case kGlobalReportSize:
                    global.reportSize = value;
                    break;
                case kGlobalReportCount:
                    global.reportCount = value;
                    break;
                case kGlobalReportId:
                    global.reportId = value;
                    numbered = true;
                    break;
                case kGlobalPush:
                    if (stack.size() >= kMaxPushDepth) return std::nullopt;
                    stack.push_back(global);
                    break;
                case kGlobalPop:
                    if (stack.empty()) return std::nullopt;
                    global = stack.back();
                    stack.pop_back();
                    break;
                default:
                    break;
            }
        } else if (type == kTypeMain && tag == kMainInput) {
            std::uint64_t& bits = inputBits[global.reportId];
            bits += std::uint64_t{global.reportSize} * global.reportCount;
            if (bits > kMaxReportBits) return std::nullopt;
        }
    }

    const auto length = [](std::uint64_t bits) {
        return static_cast<std::size_t>((bits + 7) / 8) + 1;
    };
    ReportLayout layout{numbered, 1, {}};
    for (const auto& [id, bits] : inputBits) {
        layout.inputReportLength = std::max(layout.inputReportLength, length(bits));
        layout.inputReports.emplace_back(id, length(bits));
    }
    return layout;
}

}  // namespace device
