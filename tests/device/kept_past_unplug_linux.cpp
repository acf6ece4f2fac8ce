#include <cstddef>

namespace device::test {

// hidraw keeps what it has read for a handle, up to 64 reports, until the
// handle reads it, also after the device is gone.
extern const std::size_t kReportsKeptPastUnplug = 64;

}  // namespace device::test
