// hidapi's hidraw backend on Linux.

#include <cerrno>

#include "platform.h"
#include "wide_text.h"

namespace hidsim {

namespace {

// hid_error(NULL) is per thread here (hidapi keeps one for the process): the
// watcher's open failure must not be overwritten by another thread's call.
thread_local std::wstring t_globalError = L"Success";

}  // namespace

// hidraw lists a device with several top-level collections once per
// collection, every time under its one /dev/hidrawN.
std::string collectionPath(const std::string& path, int /*index*/, int /*count*/) { return path; }

void setOpenFailure(const std::string& path, OpenFailure why) {
    // hidraw passes open(2)'s errno and its text through.
    errno = why == OpenFailure::Missing ? ENOENT : EACCES;
    setGlobalError(widen(
        "Failed to open a device with path '" + path +
        "': " + (why == OpenFailure::Missing ? "No such file or directory" : "Permission denied")));
}

// hidraw hands a handle what it had queued before the unplug, then EIO; hidapi
// polls first and fails on the POLLHUP unless its timeout is negative.
bool queueOutlivesUnplug() { return true; }

const wchar_t* globalError() { return t_globalError.c_str(); }

void setGlobalError(const std::wstring& message) { t_globalError = message; }

}  // namespace hidsim
