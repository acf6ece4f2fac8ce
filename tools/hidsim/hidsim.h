#pragma once
// The simulator's entry points beyond hidapi 0.13's own header.
//
// libhidsim implements every function of <hidapi/hidapi.h> over the devices
// of a scenario file (README.md), and is meant to be put in front of the real
// library with LD_PRELOAD. All functions may be called from any thread;
// a read never blocks longer than the timeout it is given.

#include <hidapi/hidapi.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// hidapi 0.14's call, missing from 0.13's header: copies the device's HID
// report descriptor into buf (at most buf_size bytes) and returns the number
// of bytes copied, or -1.
int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size);

// For the simulator's own tests: forgets all state and starts over from the
// scenario and log folder now named by HIDSIM_SCENARIO and HIDSIM_LOG_DIR,
// with the clock at zero and the connection numbers at 1. Returns -1 (and
// changes nothing) while a handle is still open.
int HID_API_EXPORT_CALL hidsim_restart(void);

#ifdef __cplusplus
}
#endif
