// The device trace on Linux: to the standard error, as the program's other
// diagnostics.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "device/device_trace.h"

namespace device {
namespace {

// Straight to the descriptor, in one write per line where it can be: lines
// come from several threads and must not mix with the iostream's buffer.
void toStandardError(std::string_view line) {
    while (!line.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

std::unique_ptr<DeviceTrace> DeviceTraceFromEnvironment(const std::filesystem::path& /*folder*/) {
    const char* value = std::getenv("CALLERID_DEVICE_TRACE");
    if (value == nullptr || std::string_view(value).empty() || std::string_view(value) == "0")
        return nullptr;
    return std::make_unique<DeviceTrace>(toStandardError, "on the standard error");
}

}  // namespace device
