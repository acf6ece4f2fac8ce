#include "device/open_error.h"

#include <utility>

namespace device {

OpenError::OpenError(Reason reason, std::string devicePath, const std::string& message)
    : std::runtime_error(message), m_reason(reason), m_devicePath(std::move(devicePath)) {}

}  // namespace device
