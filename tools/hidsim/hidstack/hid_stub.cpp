// A test-only hid.dll: the HidD_* and HidP_* calls that hidapi 0.13 and the
// recorder make, answered for the device server's pipes as Windows answers
// for a HID device (README.md, "On Windows"). Beside a program, and with
// WINEDLLOVERRIDES="hid,cfgmgr32=n,b", Wine loads it instead of its own.

#include <windows.h>
// After windows.h, which they need; mingw-w64's copies declare C functions
// without saying so to C++.
extern "C" {
#include <hidsdi.h>

#include <hidpi.h>
}

#include <cstring>
#include <memory>
#include <string>

#include "pipe_io.h"
#include "stub_client.h"

using hidsim::hidstack::DeviceAnswer;

namespace {

// What HidD_GetPreparsedData hands out: Windows' is opaque too.
struct PreparsedData {
    static constexpr std::uint32_t kMagic = 0x44495348;  // "HSID"
    std::uint32_t magic = kMagic;
    DeviceAnswer device;
};

const PreparsedData* preparsed(PHIDP_PREPARSED_DATA data) {
    const auto* p = reinterpret_cast<const PreparsedData*>(data);
    return p && p->magic == PreparsedData::kMagic ? p : nullptr;
}

BOOLEAN fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

// A USB string descriptor's text; a device without one fails, as Windows does.
BOOLEAN copyString(HANDLE handle, std::string DeviceAnswer::*field, PVOID buffer, ULONG bytes) {
    const std::optional<DeviceAnswer> device = hidsim::hidstack::deviceOfHandle(handle);
    if (!device) return fail(ERROR_INVALID_HANDLE);
    const std::wstring text = hidsim::hidstack::toWide((*device).*field);
    if (text.empty()) return fail(ERROR_INVALID_PARAMETER);
    const std::size_t units = bytes / sizeof(wchar_t);
    if (!buffer || units == 0) return fail(ERROR_INVALID_USER_BUFFER);
    const std::size_t copied = std::min(text.size(), units - 1);
    std::memcpy(buffer, text.data(), copied * sizeof(wchar_t));
    static_cast<wchar_t*>(buffer)[copied] = L'\0';
    return TRUE;
}

// The device's one input report: ReportCount bytes after the ID byte (or
// the 0 that stands for it), under one vendor usage.
void fillValueCaps(const DeviceAnswer& device, HIDP_VALUE_CAPS& caps) {
    caps = HIDP_VALUE_CAPS{};
    caps.UsagePage = device.usagePage;
    caps.ReportID = static_cast<UCHAR>(device.reportId);
    caps.BitField = 0x02;  // Data, Variable, Absolute
    caps.LinkUsage = device.usage;
    caps.LinkUsagePage = device.usagePage;
    caps.IsAbsolute = TRUE;
    caps.BitSize = 8;
    caps.ReportCount = static_cast<USHORT>(device.reportLength - 1);
    caps.LogicalMax = 255;
    caps.NotRange.Usage = 2;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID HidGuid) { *HidGuid = hidsim::hidstack::kHidInterface; }

BOOLEAN NTAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    const std::optional<DeviceAnswer> device = hidsim::hidstack::deviceOfHandle(HidDeviceObject);
    if (!device) return fail(ERROR_INVALID_HANDLE);
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = device->vendorId;
    Attributes->ProductID = device->productId;
    Attributes->VersionNumber = device->version;
    return TRUE;
}

BOOLEAN NTAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return copyString(HidDeviceObject, &DeviceAnswer::serial, Buffer, BufferLength);
}

BOOLEAN NTAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return copyString(HidDeviceObject, &DeviceAnswer::manufacturer, Buffer, BufferLength);
}

BOOLEAN NTAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return copyString(HidDeviceObject, &DeviceAnswer::product, Buffer, BufferLength);
}

// The device has no feature reports, no indexed strings, and gives input
// reports only as they come.
BOOLEAN NTAPI HidD_SetFeature(HANDLE, PVOID, ULONG) { return fail(ERROR_INVALID_FUNCTION); }
BOOLEAN NTAPI HidD_GetFeature(HANDLE, PVOID, ULONG) { return fail(ERROR_INVALID_FUNCTION); }
BOOLEAN NTAPI HidD_GetInputReport(HANDLE, PVOID, ULONG) { return fail(ERROR_INVALID_FUNCTION); }
BOOLEAN NTAPI HidD_GetIndexedString(HANDLE, ULONG, PVOID, ULONG) {
    return fail(ERROR_INVALID_FUNCTION);
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    std::optional<DeviceAnswer> device = hidsim::hidstack::deviceOfHandle(HidDeviceObject);
    if (!device) return fail(ERROR_INVALID_HANDLE);
    auto data = std::make_unique<::PreparsedData>();
    data->device = std::move(*device);
    *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(data.release());
    return TRUE;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    const ::PreparsedData* data = preparsed(PreparsedData);
    if (!data) return fail(ERROR_INVALID_PARAMETER);
    delete data;
    return TRUE;
}

// hidapi calls it only on the handle it opened to read: the device starts
// sending there, or refuses the open as the scenario says.
BOOLEAN NTAPI HidD_SetNumInputBuffers(HANDLE HidDeviceObject, ULONG NumberBuffers) {
    if (NumberBuffers < 2) return fail(ERROR_INVALID_PARAMETER);
    // One report per read, as from a HID device, whatever the buffer's size.
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(HidDeviceObject, &mode, nullptr, nullptr);
    hidsim::hidstack::Overlapped io;
    const std::string request =
        std::string(hidsim::hidstack::kStart) + ' ' + std::to_string(NumberBuffers);
    char answer[16];
    DWORD bytes = 0;
    if (!io.write(HidDeviceObject, request.data(), static_cast<DWORD>(request.size())) ||
        ::WaitForSingleObject(io.event(), INFINITE) != WAIT_OBJECT_0 ||
        !io.result(HidDeviceObject, bytes) || !io.read(HidDeviceObject, answer, sizeof answer) ||
        ::WaitForSingleObject(io.event(), INFINITE) != WAIT_OBJECT_0 ||
        !io.result(HidDeviceObject, bytes)) {
        return FALSE;
    }
    if (std::string_view(answer, bytes) != hidsim::hidstack::kStarted)
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    const ::PreparsedData* data = preparsed(PreparsedData);
    if (!data) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *Capabilities = HIDP_CAPS{};
    Capabilities->Usage = data->device.usage;
    Capabilities->UsagePage = data->device.usagePage;
    Capabilities->InputReportByteLength = data->device.reportLength;
    Capabilities->NumberLinkCollectionNodes = 1;
    Capabilities->NumberInputValueCaps = 1;
    Capabilities->NumberInputDataIndices = 1;
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS NTAPI HidP_GetValueCaps(HIDP_REPORT_TYPE ReportType, PHIDP_VALUE_CAPS ValueCaps,
                                 PUSHORT ValueCapsLength, PHIDP_PREPARSED_DATA PreparsedData) {
    const ::PreparsedData* data = preparsed(PreparsedData);
    if (!data) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (ReportType != HidP_Input) {
        *ValueCapsLength = 0;
        return HIDP_STATUS_SUCCESS;
    }
    if (*ValueCapsLength < 1) return HIDP_STATUS_BUFFER_TOO_SMALL;
    fillValueCaps(data->device, ValueCaps[0]);
    *ValueCapsLength = 1;
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS NTAPI HidP_GetButtonCaps(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS, PUSHORT ButtonCapsLength,
                                  PHIDP_PREPARSED_DATA PreparsedData) {
    if (!preparsed(PreparsedData)) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *ButtonCapsLength = 0;
    return HIDP_STATUS_SUCCESS;
}

}  // extern "C"
