#pragma once
// What the stub hid.dll and cfgmgr32.dll share: their questions to the
// device server (protocol.h) and the device behind a handle.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "protocol.h"

namespace hidsim::hidstack {

// GUID_DEVINTERFACE_HID: the class of the interfaces the stubs list.
inline constexpr GUID kHidInterface = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// The server's answer to `request`. Ends the process with status 2 and a
// line on the standard error when HIDSIM_PIPE is not set or no server
// answers: the program under test would otherwise see no device at all and
// a test would wait in vain.
std::string ask(std::string_view request);

// The device of the pipe a handle is open on; nullopt for any other handle.
std::optional<DeviceAnswer> deviceOfHandle(HANDLE handle);
// The device with this interface path, or this device instance id.
std::optional<DeviceAnswer> deviceOfPath(std::wstring_view interfacePath);
std::optional<DeviceAnswer> deviceOfInstance(std::wstring_view instanceId);

}  // namespace hidsim::hidstack
