#pragma once

#include <memory>

#include "device/device_trace.h"
#include "device/hid_backend.h"

namespace device {

// A backend that tells the device trace what passes through it: each
// enumeration, each open and its failure, the descriptor of each device
// opened, the reports read and each close. It is put in front of the real
// backend only when the trace is on, so that otherwise the report path is
// exactly as it was. Threads and lifetime as the wrapped backend's; the
// trace outlives it.
std::unique_ptr<HidBackend> MakeTracedBackend(std::unique_ptr<HidBackend> backend,
                                              DeviceTrace& trace);

}  // namespace device
