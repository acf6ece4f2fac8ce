// Background threads on Windows: no POSIX signals reach a thread there (a
// console's Ctrl+C runs a handler on a thread of its own), so there is
// nothing to block.

#include "device/background_thread.h"

#include <utility>

namespace device {

std::thread StartBackgroundThread(std::function<void()> body) {
    return std::thread(std::move(body));
}

}  // namespace device
