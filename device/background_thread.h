#pragma once

#include <functional>
#include <thread>

namespace device {

// Starts `body` on a new thread that never receives the signals a user or
// the session sends the process (SIGTERM, SIGINT, SIGHUP and the like):
// those are for the main thread, which turns them into a normal close. A
// signal that lands on a thread blocked in a device read interrupts that
// read, and hidapi reports the interruption as a failed read, that is, as
// an unplugged device.
//
// The new thread starts with those signals already blocked, so there is no
// moment at which one could reach it. Throws what std::thread throws.
std::thread StartBackgroundThread(std::function<void()> body);

}  // namespace device
