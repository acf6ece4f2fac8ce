// The Linux side of the hidapi backend: hidraw nodes, sysfs and errno.

#include <unistd.h>

#include <cerrno>
#include <cwchar>

#include "device/hidapi_platform.h"
#include "device/sysfs_descriptor.h"

#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)
// hidapi 0.14 added hid_get_report_descriptor. Declared weak so that a build
// against an older header still uses it whenever the library loaded at run
// time (a newer hidapi, or a simulated one preloaded for tests) provides it;
// otherwise its address is null and the descriptor comes from sysfs.
extern "C" __attribute__((weak)) int hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                               std::size_t buf_size);
#endif

namespace device::hidapi_platform {
namespace {

bool haveReportDescriptorCall() {
#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)
    return &hid_get_report_descriptor != nullptr;
#else
    return true;
#endif
}

}  // namespace

std::vector<std::uint8_t> ReportDescriptor(hid_device* device, const std::string& path,
                                           std::string& origin) {
    if (haveReportDescriptorCall()) {
        std::vector<std::uint8_t> bytes(kMaxDescriptorSize);
        const int got = hid_get_report_descriptor(device, bytes.data(), bytes.size());
        if (got > 0) {
            bytes.resize(static_cast<std::size_t>(got));
            origin = "read from the device through hidapi";
            return bytes;
        }
    }
    // The kernel keeps every hidraw node's descriptor in sysfs.
    if (const auto file = sysfsReportDescriptorPath(path)) {
        origin = "read from the device through " + file->string();
        return readReportDescriptorFile(*file, kMaxDescriptorSize);
    }
    origin = "not to be had";
    return {};
}

bool ReportsMayOutliveDevice(hid_device* device) {
    // hidraw keeps the reports it has read for each open handle, and flags
    // the handle's poll with POLLHUP the moment the device goes, queue or
    // not. hidapi's hid_read_timeout polls first and gives up on POLLHUP (its
    // only -1 it words this way, since 0.13), so whatever was still queued
    // would be lost. hidraw's read() itself hands the queue over first and
    // then fails with EIO, without ever blocking once the device is gone: a
    // negative timeout makes hidapi call read() without polling.
    const wchar_t* message = hid_error(device);
    return message != nullptr && std::wcsstr(message, L"device disconnected") != nullptr;
}

bool DeniedForLackOfRights(int openErrno, const std::string& path, const std::string& /*message*/) {
    // hidraw passes open(2)'s errno through; the access check covers a
    // library that does not.
    return openErrno == EACCES || openErrno == EPERM ||
           (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES);
}

}  // namespace device::hidapi_platform
