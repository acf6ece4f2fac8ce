#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_hid_backend.h"
#include "device/supported_device.h"

namespace device::test {

// A vendor-defined device without report IDs: one 64-byte input report and
// one 64-byte output report, as many full-speed USB HID gadgets declare.
inline const std::vector<std::uint8_t> kUnnumbered64 = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Var, Abs)
    0xC0,              // End Collection
};

// The same device with numbered reports: ID 1 carries 8 input bytes, ID 2
// carries 16. Input report length: 16 + 1 = 17.
inline const std::vector<std::uint8_t> kNumbered8And16 = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x08,        //   Report Count (8)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0x85, 0x02,        //   Report ID (2)
    0x95, 0x10,        //   Report Count (16)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x02,        //   Input (Data, Var, Abs)
    0xC0,              // End Collection
};

inline constexpr const char* kRavdok = supported::kNames[0].data();
inline constexpr const char* kVeriviz = supported::kNames[1].data();

// A supported caller-ID device unless the arguments say otherwise.
inline FakeHidBackend::Device callerId(
    std::string path, std::string name = kRavdok, std::uint16_t vendorId = supported::kVendorId,
    std::uint16_t productId = supported::kProductId,
    std::string manufacturer = std::string(supported::kManufacturer)) {
    return FakeHidBackend::Device{std::move(path), std::move(name), std::move(manufacturer),
                                  vendorId,        productId,       kUnnumbered64};
}

// Holds the backend's next enumeration until release(), so that a refresh
// or a watcher pass can be caught in the middle. Later enumerations pass
// straight through; the destructor lets a held one go and removes the hook.
class EnumerationStall {
  public:
    explicit EnumerationStall(FakeHidBackend& backend)
        : m_backend(backend), m_released(m_release.get_future().share()) {
        m_backend.setEnumerateHook([this] {
            std::call_once(m_once, [this] {
                m_entered.set_value();
                m_released.wait_for(std::chrono::seconds(10));
            });
        });
    }
    ~EnumerationStall() {
        release();
        m_backend.setEnumerateHook({});
    }
    EnumerationStall(const EnumerationStall&) = delete;
    EnumerationStall& operator=(const EnumerationStall&) = delete;

    // True once an enumeration is being held; false when the time is up.
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return m_enteredFuture.wait_for(timeout) == std::future_status::ready;
    }
    void release() {
        std::call_once(m_releaseOnce, [this] { m_release.set_value(); });
    }

  private:
    FakeHidBackend& m_backend;
    std::once_flag m_once;
    std::once_flag m_releaseOnce;
    std::promise<void> m_entered;
    std::future<void> m_enteredFuture = m_entered.get_future();
    std::promise<void> m_release;
    std::shared_future<void> m_released;
};

// Polls until the condition holds; false when the time is up.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace device::test
