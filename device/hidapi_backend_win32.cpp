// The Windows side of the hidapi backend: the report descriptor from the
// loaded hidapi when it can rebuild one, else from Windows' own parse of it;
// access rights read from hidapi's error text.

#include <windows.h>
// After windows.h, which they need; hidsdi.h brings the types hidpi.h uses.
// mingw-w64's copies declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>

#include <hidpi.h>
}

#include <algorithm>
#include <optional>

#include "device/hidapi_platform.h"
#include "device/hidp_caps_layout.h"

namespace device::hidapi_platform {
namespace {

using GetReportDescriptor = int(__cdecl*)(hid_device*, unsigned char*, std::size_t);

// hidapi 0.14 and later rebuild a report descriptor from Windows' preparsed
// data; 0.13, built into the program, has no such call, and the layout comes
// from Windows' caps below. Looked up in a hidapi.dll the process has loaded:
// the simulator's stand-in, which some tests run on, has it.
GetReportDescriptor reportDescriptorCall() {
    const HMODULE hidapi = ::GetModuleHandleW(L"hidapi.dll");
    if (hidapi == nullptr) return nullptr;
    const FARPROC proc = ::GetProcAddress(hidapi, "hid_get_report_descriptor");
    // Through a generic function pointer: FARPROC's own type says nothing.
    return reinterpret_cast<GetReportDescriptor>(reinterpret_cast<void (*)()>(proc));
}

std::wstring widen(const std::string& utf8) {
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(units, 0)), L'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                              units);
    }
    return wide;
}

// Asks Windows for the input capabilities of the device at `path`. Opened
// with access 0, which needs no rights to the device and never disturbs the
// connection that reads it.
std::optional<HidpInputCaps> windowsInputCaps(const std::string& path) {
    const HANDLE device = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<HidpInputCaps> result;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (::HidD_GetPreparsedData(device, &preparsed)) {
        HIDP_CAPS caps{};
        if (::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
            HidpInputCaps input;
            input.inputReportByteLength = caps.InputReportByteLength;
            std::vector<HIDP_VALUE_CAPS> values(caps.NumberInputValueCaps);
            USHORT valueCount = caps.NumberInputValueCaps;
            if (valueCount > 0 && ::HidP_GetValueCaps(HidP_Input, values.data(), &valueCount,
                                                      preparsed) == HIDP_STATUS_SUCCESS) {
                for (USHORT k = 0; k < valueCount; ++k)
                    input.reportIds.push_back(values[k].ReportID);
            }
            std::vector<HIDP_BUTTON_CAPS> buttons(caps.NumberInputButtonCaps);
            USHORT buttonCount = caps.NumberInputButtonCaps;
            if (buttonCount > 0 && ::HidP_GetButtonCaps(HidP_Input, buttons.data(), &buttonCount,
                                                        preparsed) == HIDP_STATUS_SUCCESS) {
                for (USHORT k = 0; k < buttonCount; ++k)
                    input.reportIds.push_back(buttons[k].ReportID);
            }
            result = std::move(input);
        }
        ::HidD_FreePreparsedData(preparsed);
    }
    ::CloseHandle(device);
    return result;
}

}  // namespace

std::vector<std::uint8_t> ReportDescriptor(hid_device* device, const std::string& path,
                                           std::string& origin) {
    if (const GetReportDescriptor call = reportDescriptorCall()) {
        std::vector<std::uint8_t> bytes(kMaxDescriptorSize);
        const int got = call(device, bytes.data(), bytes.size());
        if (got > 0) {
            bytes.resize(static_cast<std::size_t>(got));
            origin = "rebuilt by hidapi.dll from Windows' parse of it";
            return bytes;
        }
    }
    if (const auto caps = windowsInputCaps(path)) {
        origin = "rebuilt from Windows' input capabilities (Windows keeps the device's own)";
        return descriptorFromHidpCaps(*caps);
    }
    origin = "not to be had";
    return {};
}

// A removed device's handle fails every read: Windows keeps nothing of it
// for the handle to take.
bool ReportsMayOutliveDevice(hid_device* /*device*/) { return false; }

bool DeniedForLackOfRights(int /*openErrno*/, const std::string& /*path*/,
                           const std::string& message) {
    // hidapi sets no errno on Windows; its message carries the Windows error
    // code instead, e.g. "open_device: (0x00000005) Access is denied."
    return message.find("(0x00000005)") != std::string::npos;  // ERROR_ACCESS_DENIED
}

}  // namespace device::hidapi_platform
