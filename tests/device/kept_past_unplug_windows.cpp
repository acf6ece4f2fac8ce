#include <cstddef>

namespace device::test {

// Windows' HID class driver drops its buffer with the removed device.
extern const std::size_t kReportsKeptPastUnplug = 0;

}  // namespace device::test
