#pragma once
// Where hidapi behaves differently from one platform to another, the
// simulator does as the platform it is built for (platform_linux.cpp,
// platform_windows.cpp), so that a program sees under it what it would see
// under the real hidapi there.

#include <string>

namespace hidsim {

enum class OpenFailure { Missing, PermissionDenied };

// The path hid_enumerate gives to top-level collection `index` (0-based) of
// a device with `count` of them, whose scenario path is `path`.
std::string collectionPath(const std::string& path, int index, int count);

// Leaves behind what the real hidapi does after a failed hid_open_path(path):
// errno where it sets one, and hid_error(NULL)'s text.
void setOpenFailure(const std::string& path, OpenFailure why);

// Whether reports the kernel had queued for a handle before an unplug can
// still be read from it afterwards by a read that does not poll first (a
// negative timeout): hidraw keeps them; Windows drops a removed device's.
bool queueOutlivesUnplug();

// hid_error(NULL)'s text: the one to return, and the one to set.
const wchar_t* globalError();
void setGlobalError(const std::wstring& message);

}  // namespace hidsim
