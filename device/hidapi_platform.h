#pragma once

#include <hidapi/hidapi.h>

#include <cstdint>
#include <string>
#include <vector>

// What the hidapi backend asks of the platform it runs on, where hidapi
// itself leaves a gap. One implementation per platform, chosen by the build.
namespace device::hidapi_platform {

// A report descriptor is at most this long (hidapi's and the kernel's limit).
inline constexpr std::size_t kMaxDescriptorSize = 4096;

// The report descriptor of the open device at `path`, by whatever means the
// platform offers; empty when it cannot be had. `origin` is set to those
// means in a few words, for the device trace. Called on the thread that
// opens the device, while no read runs on it.
std::vector<std::uint8_t> ReportDescriptor(hid_device* device, const std::string& path,
                                           std::string& origin);

// Whether a read that hid_read_timeout failed (-1) says the device is gone
// while reports read from it before may still be waiting for this handle.
// When so, hid_read_timeout with a negative timeout hands those over without
// waiting, one per call, and fails once none is left. Called on the
// handle's reader thread right after the failed read.
bool ReportsMayOutliveDevice(hid_device* device);

// Whether a failed hid_open_path(path) was refused for lack of access rights.
// openErrno is errno as the failed call left it (hidapi sets it on Linux
// only), message hid_error(NULL) right after it, as UTF-8.
bool DeniedForLackOfRights(int openErrno, const std::string& path, const std::string& message);

}  // namespace device::hidapi_platform
