#pragma once

#include <memory>

#include "device/hid_backend.h"

namespace device {

// The backend over hidapi (on Linux its hidraw flavour). Calls hid_init();
// throws std::runtime_error when that fails. Create it before any thread
// starts and keep it until every link using it is gone (its destructor calls
// hid_exit()).
std::unique_ptr<HidBackend> MakeHidapiBackend();

}  // namespace device
