#include "device/permission_advice.h"

namespace device {

// Windows lets any user open a HID device that nothing else holds; a denial
// means another program (the box maker's software, most often) opened it
// without sharing. udev and sudo mean nothing here.
std::string PermissionDeniedAdvice() {
    return "Another program may have the box open on its own; close any other caller-ID "
           "software, or unplug the box and plug it in again.";
}

}  // namespace device
