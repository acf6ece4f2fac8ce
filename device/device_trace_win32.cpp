// The device trace on Windows: a program started by a double-click has no
// console, so the lines go into a file beside the signal files.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "device/device_trace.h"

namespace device {
namespace {

constexpr const char* kFileName = "callerid-device-trace.txt";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::unique_ptr<DeviceTrace> DeviceTraceFromEnvironment(const std::filesystem::path& folder) {
    const char* value = std::getenv("CALLERID_DEVICE_TRACE");
    if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "0")
        return nullptr;
    const std::filesystem::path file = folder / kFileName;
    // Replaced at each start, as the signal files are by each save.
    std::shared_ptr<std::FILE> out(_wfopen(file.c_str(), L"wb"), FileCloser{});
    if (!out) {
        std::cerr << "callerid-recorder: the device trace cannot be written to " << file.string()
                  << "; tracing is off" << std::endl;
        return nullptr;
    }
    // Flushed line by line: a program that is killed leaves its trace whole.
    auto write = [out](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), out.get());
        std::fflush(out.get());
    };
    return std::make_unique<DeviceTrace>(write, std::string("into ") + kFileName);
}

}  // namespace device
