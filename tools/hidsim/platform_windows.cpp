// hidapi's Windows backend.

#include <mutex>
#include <set>

#include "platform.h"

namespace hidsim {

namespace {

// One hid_error(NULL) text for the process, as hidapi keeps it on Windows.
// Every distinct text is kept once, so a pointer handed out earlier stays
// valid while another thread sets a new one (the real hidapi frees the old
// text: a program must not call it from two threads at once).
std::mutex g_errorMutex;  // guards g_texts and g_current
std::set<std::wstring> g_texts;
const std::wstring* g_current = nullptr;

}  // namespace

// Windows gives every top-level collection a device interface of its own,
// each opened by its own path (...&col01#..., ...&col02#...).
std::string collectionPath(const std::string& path, int index, int count) {
    if (count <= 1) return path;
    const std::string number = std::to_string(index + 1);
    return path + "&col" + (number.size() < 2 ? "0" : "") + number;
}

void setOpenFailure(const std::string& /*path*/, OpenFailure why) {
    // hidapi sets no errno on Windows; its text carries the Windows error code.
    setGlobalError(why == OpenFailure::Missing
                       ? L"open_device: (0x00000002) The system cannot find the file specified."
                       : L"open_device: (0x00000005) Access is denied.");
}

// The HID class driver's buffer goes with the removed device.
bool queueOutlivesUnplug() { return false; }

const wchar_t* globalError() {
    std::lock_guard lock(g_errorMutex);
    return g_current ? g_current->c_str() : L"Success";
}

void setGlobalError(const std::wstring& message) {
    std::lock_guard lock(g_errorMutex);
    g_current = &*g_texts.insert(message).first;
}

}  // namespace hidsim
