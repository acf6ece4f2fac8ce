#pragma once

#include <stdexcept>
#include <string>

namespace device {

// Raised when a device cannot be opened. reason() separates a lack of access
// rights, which the user can fix, from everything else.
class OpenError : public std::runtime_error {
  public:
    enum class Reason { PermissionDenied, Other };

    OpenError(Reason reason, std::string devicePath, const std::string& message);

    Reason reason() const noexcept { return m_reason; }
    // Empty when no device was selected.
    const std::string& devicePath() const noexcept { return m_devicePath; }

  private:
    Reason m_reason;
    std::string m_devicePath;
};

}  // namespace device
