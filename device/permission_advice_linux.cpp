#include "device/permission_advice.h"

#include "device/access_rights.h"

namespace device {

// Here hidraw nodes are root's until a udev rule grants them to the user.
std::string PermissionDeniedAdvice() { return AccessRightsAdvice(LocateUdevRule()); }

}  // namespace device
