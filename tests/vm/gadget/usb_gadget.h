#pragma once
// One box as a USB HID gadget, made through configfs: a device with the
// box's IDs and strings, one configuration, one HID function with the box's
// report descriptor. Plugging binds it to a dummy UDC, whose host side
// (dummy_hcd) then enumerates it like any USB device; usbhid takes it and
// hidraw gives it a node.
//
// Errors: every configfs write that fails throws std::runtime_error naming
// the file. The destructor unplugs the gadget and removes it, quietly.

#include <filesystem>
#include <string>

#include "tests/vm/vm_scenarios.h"

namespace vmtest {

class UsbGadget {
  public:
    // Made under <configfs>/usb_gadget/<id>.
    UsbGadget(const std::filesystem::path& configfs, const std::string& id, const Box& box);
    ~UsbGadget();
    UsbGadget(const UsbGadget&) = delete;
    UsbGadget& operator=(const UsbGadget&) = delete;

    void plug();
    void unplug();
    bool plugged() const { return m_plugged; }

    // The gadget side's character device, /dev/hidgN, written to send a report.
    std::filesystem::path reportNode() const;

    // Bytes of one report on the wire: the ID byte only for a numbered box.
    static std::size_t wireLength(const Box& box);

  private:
    void remove();

    std::filesystem::path m_dir;
    std::string m_udc;
    bool m_plugged = false;
};

}  // namespace vmtest
