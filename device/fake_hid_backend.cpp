#include "device/fake_hid_backend.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace device {

class FakeHidBackend::Handle final : public HidHandle {
  public:
    Handle(FakeHidBackend& backend, std::string path, std::vector<std::uint8_t> descriptor)
        : m_backend(backend), m_descriptor(std::move(descriptor)) {
        m_state.path = std::move(path);
        m_backend.m_handles.push_back(&m_state);
    }

    ~Handle() override {
        std::lock_guard lock(m_backend.m_mutex);
        auto& handles = m_backend.m_handles;
        handles.erase(std::remove(handles.begin(), handles.end(), &m_state), handles.end());
        ++m_backend.m_closes;
        m_backend.m_changed.notify_all();
    }

    int read(std::uint8_t* data, std::size_t length, int timeoutMs) override {
        std::unique_lock lock(m_backend.m_mutex);
        m_backend.m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
            return !m_state.queue.empty() || m_state.failing || m_state.interrupted;
        });
        if (!m_state.queue.empty()) {
            const std::vector<std::uint8_t> report = std::move(m_state.queue.front());
            m_state.queue.erase(m_state.queue.begin());
            m_backend.m_changed.notify_all();
            // Like hidraw, a report longer than the buffer is cut short.
            const std::size_t n = std::min(length, report.size());
            if (n > 0) std::memcpy(data, report.data(), n);
            return static_cast<int>(n);
        }
        if (m_state.failing) {
            m_state.failing = false;
            return -1;
        }
        return 0;
    }

    void interrupt() override {
        std::lock_guard lock(m_backend.m_mutex);
        m_state.interrupted = true;
        m_backend.m_changed.notify_all();
    }

    std::vector<std::uint8_t> reportDescriptor() override { return m_descriptor; }

  private:
    FakeHidBackend& m_backend;
    const std::vector<std::uint8_t> m_descriptor;
    HandleState m_state;
};

FakeHidBackend::~FakeHidBackend() = default;

void FakeHidBackend::plug(Device device) {
    std::lock_guard lock(m_mutex);
    m_devices.push_back(std::move(device));
}

void FakeHidBackend::unplug(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_devices, [&](const Device& d) { return d.path == path; });
    for (HandleState* h : m_handles) {
        if (h->path == path) h->failing = true;
    }
    m_changed.notify_all();
}

void FakeHidBackend::sendReport(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(m_mutex);
    for (HandleState* h : m_handles) {
        if (h->path == path) h->queue.push_back(bytes);
    }
    m_changed.notify_all();
}

void FakeHidBackend::failReads(const std::string& path) {
    std::lock_guard lock(m_mutex);
    for (HandleState* h : m_handles) {
        if (h->path == path) h->failing = true;
    }
    m_changed.notify_all();
}

void FakeHidBackend::failOpen(const std::string& path, std::optional<OpenError::Reason> reason,
                              std::string message) {
    std::lock_guard lock(m_mutex);
    if (reason) {
        if (message.empty())
            message = *reason == OpenError::Reason::PermissionDenied
                          ? "Permission denied"
                          : "the device could not be opened";
        m_openFailures[path] = {*reason, std::move(message)};
    } else {
        m_openFailures.erase(path);
    }
}

void FakeHidBackend::setEnumerateHook(std::function<void()> hook) {
    std::lock_guard lock(m_mutex);
    m_enumerateHook = std::move(hook);
}

int FakeHidBackend::opens() const {
    std::lock_guard lock(m_mutex);
    return m_opens;
}

int FakeHidBackend::closes() const {
    std::lock_guard lock(m_mutex);
    return m_closes;
}

int FakeHidBackend::opens(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_opensByPath.find(path);
    return it == m_opensByPath.end() ? 0 : it->second;
}

int FakeHidBackend::openHandles() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_handles.size());
}

std::vector<std::string> FakeHidBackend::openPaths() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> paths;
    for (const HandleState* h : m_handles) paths.push_back(h->path);
    return paths;
}

int FakeHidBackend::enumerations() const {
    std::lock_guard lock(m_mutex);
    return m_enumerations;
}

std::optional<bool> FakeHidBackend::lastOpenShared() const {
    std::lock_guard lock(m_mutex);
    return m_lastOpenShared;
}

bool FakeHidBackend::waitUntilDrained(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] {
        return std::all_of(m_handles.begin(), m_handles.end(),
                           [](const HandleState* h) { return h->queue.empty(); });
    });
}

std::vector<DeviceInfo> FakeHidBackend::enumerate() {
    std::function<void()> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_enumerateHook;
    }
    if (hook) hook();
    std::lock_guard lock(m_mutex);
    ++m_enumerations;
    std::vector<DeviceInfo> list;
    for (const Device& d : m_devices) {
        for (int i = 0; i < d.collections; ++i) {
            list.push_back(DeviceInfo{d.path, d.product, d.manufacturer, d.vendorId, d.productId,
                                      d.usagePage});
        }
    }
    return list;
}

std::unique_ptr<HidHandle> FakeHidBackend::open(const std::string& path, bool shared) {
    std::lock_guard lock(m_mutex);
    if (const auto failure = m_openFailures.find(path); failure != m_openFailures.end()) {
        throw OpenError(failure->second.first, path, failure->second.second);
    }
    const auto device = std::find_if(m_devices.begin(), m_devices.end(),
                                     [&](const Device& d) { return d.path == path; });
    if (device == m_devices.end()) {
        throw OpenError(OpenError::Reason::Other, path, "No such device");
    }
    ++m_opens;
    ++m_opensByPath[path];
    m_lastOpenShared = shared;
    return std::make_unique<Handle>(*this, path, device->descriptor);
}

}  // namespace device
