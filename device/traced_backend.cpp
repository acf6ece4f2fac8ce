#include "device/traced_backend.h"

#include <string>
#include <utility>
#include <vector>

#include "device/open_error.h"

namespace device {
namespace {

class TracedHandle final : public HidHandle {
  public:
    TracedHandle(std::unique_ptr<HidHandle> handle, DeviceTrace& trace,
                 DeviceTrace::ReportCount& count)
        : m_handle(std::move(handle)), m_trace(trace), m_count(count) {}

    // The device is closed before the trace says so.
    ~TracedHandle() override {
        m_handle.reset();
        m_trace.ConnectionClosed(m_count);
    }

    int read(std::uint8_t* data, std::size_t length, int timeoutMs) override {
        const int got = m_handle->read(data, length, timeoutMs);
        if (got > 0) m_count.count(data[0], static_cast<std::size_t>(got));
        return got;
    }

    void interrupt() override { m_handle->interrupt(); }

    std::vector<std::uint8_t> reportDescriptor() override {
        std::vector<std::uint8_t> bytes = m_handle->reportDescriptor();
        m_trace.Descriptor(m_count, bytes, m_handle->reportDescriptorOrigin());
        return bytes;
    }

    std::string reportDescriptorOrigin() const override {
        return m_handle->reportDescriptorOrigin();
    }

  private:
    std::unique_ptr<HidHandle> m_handle;
    DeviceTrace& m_trace;
    DeviceTrace::ReportCount& m_count;
};

class TracedBackend final : public HidBackend {
  public:
    TracedBackend(std::unique_ptr<HidBackend> backend, DeviceTrace& trace)
        : m_backend(std::move(backend)), m_trace(trace) {}

    std::vector<DeviceInfo> enumerate() override {
        std::vector<DeviceInfo> devices = m_backend->enumerate();
        m_trace.Listed(devices);
        return devices;
    }

    std::unique_ptr<HidHandle> open(const std::string& path, bool shared) override {
        std::unique_ptr<HidHandle> handle;
        try {
            handle = m_backend->open(path, shared);
        } catch (const OpenError& error) {
            m_trace.OpenFailed(path, error.what());
            throw;
        }
        return std::make_unique<TracedHandle>(std::move(handle), m_trace, m_trace.Opened(path));
    }

  private:
    std::unique_ptr<HidBackend> m_backend;
    DeviceTrace& m_trace;
};

}  // namespace

std::unique_ptr<HidBackend> MakeTracedBackend(std::unique_ptr<HidBackend> backend,
                                              DeviceTrace& trace) {
    return std::make_unique<TracedBackend>(std::move(backend), trace);
}

}  // namespace device
