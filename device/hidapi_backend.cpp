#include "device/hidapi_backend.h"

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/hidapi_platform.h"
#include "device/open_error.h"
#include "device/wide_string.h"

namespace device {
namespace {

class HidapiHandle final : public HidHandle {
  public:
    HidapiHandle(hid_device* device, std::string path, std::mutex& apiMutex)
        : m_device(device), m_path(std::move(path)), m_apiMutex(apiMutex) {}

    ~HidapiHandle() override {
        std::lock_guard lock(m_apiMutex);
        hid_close(m_device);
    }

    // Takes no lock: hidapi reads on one handle do not touch shared state,
    // and the enumerate/open lock must never hold up the reports.
    int read(std::uint8_t* data, std::size_t length, int timeoutMs) override {
        if (m_gone) return hid_read_timeout(m_device, data, length, kWithoutPolling);
        const int got = hid_read_timeout(m_device, data, length, timeoutMs);
        if (got >= 0 || !hidapi_platform::ReportsMayOutliveDevice(m_device)) return got;
        // Gone: the reports the system still holds for this handle come
        // first, then the failure.
        m_gone = true;
        return hid_read_timeout(m_device, data, length, kWithoutPolling);
    }

    std::vector<std::uint8_t> reportDescriptor() override {
        return hidapi_platform::ReportDescriptor(m_device, m_path, m_descriptorOrigin);
    }

    std::string reportDescriptorOrigin() const override { return m_descriptorOrigin; }

  private:
    // hidapi reads at once, without polling first; on a device that is gone
    // such a read returns at once too (see ReportsMayOutliveDevice).
    static constexpr int kWithoutPolling = -1;

    hid_device* const m_device;
    const std::string m_path;
    std::mutex& m_apiMutex;
    bool m_gone = false;                          // only the reader thread touches it
    std::string m_descriptorOrigin = "not read";  // only the opening thread touches it
};

class HidapiBackend final : public HidBackend {
  public:
    HidapiBackend() {
        std::lock_guard lock(m_apiMutex);
        if (hid_init() != 0) {
            throw std::runtime_error("hidapi could not be initialised: " +
                                     toUtf8(hid_error(nullptr)));
        }
    }

    ~HidapiBackend() override {
        std::lock_guard lock(m_apiMutex);
        hid_exit();
    }

    std::vector<DeviceInfo> enumerate() override {
        std::vector<DeviceInfo> devices;
        std::lock_guard lock(m_apiMutex);
        hid_device_info* const list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            devices.push_back(DeviceInfo{d->path ? d->path : "", toUtf8(d->product_string),
                                         toUtf8(d->manufacturer_string), d->vendor_id,
                                         d->product_id, d->usage_page});
        }
        hid_free_enumeration(list);
        return devices;
    }

    // Shared mode: hidapi's hidraw backend opens the node with a plain
    // open(O_RDWR) and takes no lock on it, and its Windows backend opens
    // with FILE_SHARE_READ | FILE_SHARE_WRITE, so other programs may hold
    // the device as well. (The libusb backend would claim the interface
    // exclusively, which is why this links hidapi-hidraw.) hidapi offers no
    // exclusive open, so a request for one is opened shared all the same.
    std::unique_ptr<HidHandle> open(const std::string& path, bool /*shared*/) override {
        hid_device* device = nullptr;
        int openErrno = 0;
        std::string message;
        {
            std::lock_guard lock(m_apiMutex);
            errno = 0;
            device = hid_open_path(path.c_str());
            openErrno = errno;
            if (device == nullptr) message = toUtf8(hid_error(nullptr));
        }
        if (device == nullptr) {
            const bool denied = hidapi_platform::DeniedForLackOfRights(openErrno, path, message);
            if (message.empty()) message = "the device could not be opened";
            throw OpenError(denied ? OpenError::Reason::PermissionDenied : OpenError::Reason::Other,
                            path, message);
        }
        return std::make_unique<HidapiHandle>(device, path, m_apiMutex);
    }

  private:
    // hidapi's init, enumerate, open and close are not thread-safe; reads
    // never take this.
    std::mutex m_apiMutex;  // guards every hidapi call except reads and descriptor reads
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidapiBackend() { return std::make_unique<HidapiBackend>(); }

}  // namespace device
