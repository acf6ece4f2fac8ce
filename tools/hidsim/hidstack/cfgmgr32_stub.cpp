// A test-only cfgmgr32.dll: the six calls hidapi 0.13 makes to find HID
// devices and tell their bus, answered from the device server (README.md,
// "On Windows"). A device's HID node is found by its instance id; its
// parent, the USB device, says it is one by its compatible ids.

// This file defines the calls cfgmgr32.h declares: they are not imported.
#define _CFGMGR32_
#include <windows.h>

#include <cfgmgr32.h>
#include <devpropdef.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pipe_io.h"
#include "stub_client.h"

namespace {

using hidsim::hidstack::DeviceAnswer;

using hidsim::hidstack::kHidInterface;

// The keys hidapi asks for, as its own header defines them.
constexpr GUID kDeviceKeys = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr DEVPROPID kHardwareIds = 3;
constexpr DEVPROPID kCompatibleIds = 4;
constexpr GUID kInstanceIdKey = {
    0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}};
constexpr DEVPROPID kInstanceId = 256;

bool isKey(const DEVPROPKEY* key, const GUID& group, DEVPROPID id) {
    return key && key->pid == id && std::memcmp(&key->fmtid, &group, sizeof group) == 0;
}

// Device nodes handed out, in this process: node 2k+1 is the HID node of
// the k-th instance id asked for, 2k+2 its parent USB node.
std::mutex g_nodesMutex;  // guards g_nodes
std::vector<DeviceAnswer> g_nodes;

bool nodeOf(DEVINST node, DeviceAnswer& device, bool& usbNode) {
    std::lock_guard lock(g_nodesMutex);
    if (node == 0 || (node - 1) / 2 >= g_nodes.size()) return false;
    device = g_nodes[(node - 1) / 2];
    usbNode = (node - 1) % 2 == 1;
    return true;
}

// A list of strings: each ends with a NUL, the list with one more.
std::wstring stringList(const std::vector<std::wstring>& strings) {
    std::wstring list;
    for (const std::wstring& s : strings) list += s + L'\0';
    return list + L'\0';
}

// A property as Windows hands one over: asked with too small a buffer, its
// type and size and CR_BUFFER_SMALL.
CONFIGRET property(const std::wstring& value, DEVPROPTYPE type, DEVPROPTYPE* PropertyType,
                   PBYTE PropertyBuffer, PULONG PropertyBufferSize) {
    const ULONG size = static_cast<ULONG>(value.size() * sizeof(wchar_t));
    *PropertyType = type;
    const ULONG room = *PropertyBufferSize;
    *PropertyBufferSize = size;
    if (!PropertyBuffer || room < size) return CR_BUFFER_SMALL;
    std::memcpy(PropertyBuffer, value.data(), size);
    return CR_SUCCESS;
}

std::wstring hex4(unsigned value) {
    wchar_t text[8];
    swprintf(text, 8, L"%04X", value);
    return text;
}

// The interface paths of the devices plugged in now, as a list of strings.
std::wstring interfaceList(std::string_view request) {
    std::vector<std::wstring> paths;
    for (const std::string& line : hidsim::hidstack::lines(hidsim::hidstack::ask(request)))
        paths.push_back(hidsim::hidstack::toWide(line));
    return stringList(paths);
}

}  // namespace

extern "C" {

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_W, ULONG) {
    if (!pulLen || !InterfaceClassGuid) return CR_INVALID_POINTER;
    *pulLen = 1;
    if (*InterfaceClassGuid != kHidInterface) return CR_SUCCESS;
    *pulLen = static_cast<ULONG>(interfaceList(hidsim::hidstack::kListSize).size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID InterfaceClassGuid, DEVINSTID_W,
                                               PWCHAR Buffer, ULONG BufferLen, ULONG) {
    if (!InterfaceClassGuid || !Buffer) return CR_INVALID_POINTER;
    const std::wstring list = *InterfaceClassGuid == kHidInterface
                                  ? interfaceList(hidsim::hidstack::kList)
                                  : std::wstring(1, L'\0');
    // A device plugged in since the size was asked for.
    if (list.size() > BufferLen) return CR_BUFFER_SMALL;
    std::memcpy(Buffer, list.data(), list.size() * sizeof(wchar_t));
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface,
                                                   const DEVPROPKEY* PropertyKey,
                                                   DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                                   PULONG PropertyBufferSize, ULONG) {
    if (!pszDeviceInterface || !PropertyKey || !PropertyType || !PropertyBufferSize)
        return CR_INVALID_POINTER;
    const std::optional<DeviceAnswer> device = hidsim::hidstack::deviceOfPath(pszDeviceInterface);
    if (!device) return CR_NO_SUCH_DEVICE_INTERFACE;
    if (!isKey(PropertyKey, kInstanceIdKey, kInstanceId)) return CR_NO_SUCH_VALUE;
    return property(hidsim::hidstack::toWide(device->instanceId) + L'\0', DEVPROP_TYPE_STRING,
                    PropertyType, PropertyBuffer, PropertyBufferSize);
}

CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG) {
    if (!pdnDevInst || !pDeviceID) return CR_INVALID_POINTER;
    std::optional<DeviceAnswer> device = hidsim::hidstack::deviceOfInstance(pDeviceID);
    if (!device) return CR_NO_SUCH_DEVNODE;
    std::lock_guard lock(g_nodesMutex);
    // A device keeps its node for as long as the process lives.
    std::size_t k = 0;
    while (k < g_nodes.size() && g_nodes[k].instanceId != device->instanceId) ++k;
    if (k == g_nodes.size()) g_nodes.emplace_back();
    g_nodes[k] = std::move(*device);
    *pdnDevInst = static_cast<DEVINST>(2 * k + 1);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
    if (!pdnDevInst) return CR_INVALID_POINTER;
    DeviceAnswer device;
    bool usbNode = false;
    if (!nodeOf(dnDevInst, device, usbNode)) return CR_INVALID_DEVNODE;
    if (usbNode) return CR_NO_SUCH_DEVNODE;
    *pdnDevInst = dnDevInst + 1;
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY* PropertyKey,
                                          DEVPROPTYPE* PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG) {
    if (!PropertyKey || !PropertyType || !PropertyBufferSize) return CR_INVALID_POINTER;
    DeviceAnswer device;
    bool usbNode = false;
    if (!nodeOf(dnDevInst, device, usbNode)) return CR_INVALID_DEVNODE;
    const std::wstring ids = L"VID_" + hex4(device.vendorId) + L"&PID_" + hex4(device.productId);
    if (!usbNode && isKey(PropertyKey, kDeviceKeys, kHardwareIds)) {
        const std::wstring list =
            stringList({L"HID\\" + ids + L"&REV_" + hex4(device.version), L"HID\\" + ids,
                        L"HID\\VID_" + hex4(device.vendorId) + L"&UP:" + hex4(device.usagePage) +
                            L"_U:" + hex4(device.usage)});
        return property(list, DEVPROP_TYPE_STRING_LIST, PropertyType, PropertyBuffer,
                        PropertyBufferSize);
    }
    if (usbNode && isKey(PropertyKey, kDeviceKeys, kCompatibleIds)) {
        const std::wstring list = stringList(
            {L"USB\\Class_03&SubClass_00&Prot_00", L"USB\\Class_03&SubClass_00", L"USB\\Class_03"});
        return property(list, DEVPROP_TYPE_STRING_LIST, PropertyType, PropertyBuffer,
                        PropertyBufferSize);
    }
    return CR_NO_SUCH_VALUE;
}

}  // extern "C"
