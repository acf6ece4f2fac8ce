#include "device/tthread1.h"

#include <iostream>
#include <string_view>

#include "device/background_thread.h"
#include "device/permission_advice.h"
#include "device/supported_device.h"

namespace device {
namespace {

void toStandardError(const std::string& line) { std::cerr << line << '\n'; }

// An error's text as one sentence of the line: Windows' own messages end
// with a full stop and a line break, hidapi's on Linux with neither.
std::string asSentence(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    if (text.empty()) return "no reason was given.";
    std::string sentence(text);
    if (sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?') sentence += '.';
    return sentence;
}

}  // namespace

TThread1::TThread1(TnrHid& link, std::chrono::milliseconds pause, Diagnostics diagnostics)
    : m_link(link),
      m_pause(pause),
      m_diagnostics(diagnostics ? std::move(diagnostics) : Diagnostics(toStandardError)) {}

TThread1::~TThread1() {
    stop();
    join();
}

void TThread1::Start() {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable() || m_stopped) return;
    m_thread = StartBackgroundThread([this] { Execute(); });
}

void TThread1::stop() {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void TThread1::join() {
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
}

void TThread1::Execute() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (m_stopped) return;
            // The pause is a wait on the stop flag, so stopping never waits
            // for it to run out.
            if (m_changed.wait_for(lock, m_pause, [this] { return m_stopped; })) return;
        }
        Pass();
    }
}

void TThread1::Pass() {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_passRunning || m_released; });
        if (m_released) return;
        m_passRunning = true;
    }
    try {
        if (!healthy()) rescan();
    } catch (...) {
        // A failure to refresh or to open ends the pass; the next one retries.
    }
    std::lock_guard lock(m_mutex);
    m_passRunning = false;
    m_changed.notify_all();
}

void TThread1::ReleaseLink() {
    {
        std::unique_lock lock(m_mutex);
        m_stopped = true;
        m_released = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_passRunning; });
    }
    m_link.SetActive(false);
    join();
}

bool TThread1::healthy() const {
    return m_link.HasCurrentDevice() && m_link.Manufacturer() == supported::kManufacturer &&
           m_link.Active() && m_link.ProductID() == supported::kProductId &&
           m_link.VendorID() == supported::kVendorId;
}

void TThread1::rescan() {
    m_link.RefreshDeviceList();
    const int count = m_link.DeviceCount();
    for (int i = 0; i < count; ++i) {
        const std::string name = m_link.DeviceName(i);
        if (!supported::IsSupportedName(name)) continue;
        if (i == m_link.DeviceIndex() && m_link.Active()) continue;
        m_link.SetActive(false);
        m_link.SetDeviceIndex(i);
        if (m_link.ProductID() == supported::kProductId &&
            m_link.VendorID() == supported::kVendorId) {
            try {
                m_link.SetActive(true);
            } catch (const OpenError& error) {
                // Skipped for this pass only; the next pass tries it again.
                reportOpenFailure(name, error);
            }
        }
    }
}

void TThread1::reportOpenFailure(const std::string& name, const OpenError& error) {
    if (!m_reported.emplace(error.devicePath(), error.reason()).second) return;
    std::string line = "callerid-recorder: cannot open \"" + name + "\"";
    if (!error.devicePath().empty()) line += " at " + error.devicePath();
    if (error.reason() == OpenError::Reason::PermissionDenied) {
        line += ": permission denied. " + PermissionDeniedAdvice() + " Retrying meanwhile.";
    } else {
        line += ": " + asSentence(error.what()) + " Retrying meanwhile.";
    }
    try {
        m_diagnostics(line);
    } catch (...) {
    }
}

}  // namespace device
