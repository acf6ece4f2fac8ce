#pragma once
// What to tell the user, on this platform, after a device could not be opened
// with "permission denied": the cause a user can act on and what to do. Any
// thread; only looks at the file system.

#include <string>

namespace device {

std::string PermissionDeniedAdvice();

}  // namespace device
