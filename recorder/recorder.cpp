#include "recorder/recorder.h"

#include <iostream>
#include <utility>

#include "capture/close_time_save.h"
#include "device/device_trace.h"

namespace recorder {

Recorder::Recorder(device::TnrHid& link, std::filesystem::path directory, Callbacks callbacks,
                   std::chrono::milliseconds watcherPause)
    : m_link(link),
      m_directory(std::move(directory)),
      m_callbacks(std::move(callbacks)),
      m_watcherPause(watcherPause) {}

Recorder::~Recorder() { Release(); }

void Recorder::Start() {
    if (m_intake) return;
    m_intake = std::make_unique<capture::ReportIntake>();
    m_watcher = std::make_unique<device::TThread1>(m_link, m_watcherPause);
    m_watcher->Start();
}

std::optional<std::string> Recorder::Release() {
    {
        std::lock_guard lock(m_saveMutex);
        if (m_released) return m_finalFailure;
        m_releasing = true;
        m_releasingThread = std::this_thread::get_id();
    }
    // After this no other thread saves: the watcher is joined, the link is
    // closed, and a close the reader was making by itself has finished.
    if (m_watcher) {
        m_watcher->ReleaseLink();
    } else {
        m_link.SetActive(false);
    }

    bool changed = false;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(m_saveMutex);
        const auto held = [this] { return m_intake && m_intake->Channel0Length() > 0; };
        // Samples still held were kept by a save that failed. Unless the
        // close just made on this thread has tried them, try once more: a
        // save the reader or the watcher made before (or while) the window
        // began to close does not count, or the obstacle it met may since
        // have gone away unnoticed.
        if (held() && !m_releaseSaved) changed = saveLocked();
        m_released = true;
        if (held()) {
            std::lock_guard statusLock(m_statusMutex);
            m_finalFailure = m_saveFailure;
        }
        failure = m_finalFailure;
    }
    if (changed) notify(m_callbacks.saveOutcomeChanged);
    return failure;
}

Status Recorder::Snapshot() const {
    Status status;
    if (m_intake) {
        status.channel0Length = m_intake->Channel0Length();
        status.lastReceived = m_intake->LastReceived();
    }
    std::lock_guard lock(m_statusMutex);
    status.saveFailure = m_saveFailure;
    status.deviceNames = m_deviceNames;
    return status;
}

void Recorder::AfterReceive(const std::uint8_t* buffer, std::uint32_t received) noexcept {
    m_intake->AfterReceive(buffer, received);
}

void Recorder::LinkClosed(device::TnrHid& link) {
    link.SetActive(false);  // already closed; makes sure nothing is delivered any more
    bool changed = false;
    {
        std::lock_guard lock(m_saveMutex);
        if (m_releasing && std::this_thread::get_id() == m_releasingThread) m_releaseSaved = true;
        changed = saveLocked();
    }
    if (changed) notify(m_callbacks.saveOutcomeChanged);
}

void Recorder::DeviceListChanged(const std::vector<std::string>& names) {
    {
        std::lock_guard lock(m_statusMutex);
        if (names == m_deviceNames) return;
        m_deviceNames = names;
    }
    notify(m_callbacks.deviceListChanged);
}

// Saves the channels; true when the save's outcome differs from the last one.
bool Recorder::saveLocked() {
    const capture::SaveResult result = capture::SaveSignals(m_intake->channels(), m_directory);
    traceSave(result);
    std::optional<std::string> failure;
    switch (result.outcome) {
        case capture::SaveOutcome::NothingToSave:
            return false;
        case capture::SaveOutcome::Saved:
            break;
        case capture::SaveOutcome::Failed:
            std::cerr << result.message << std::endl;
            failure = result.message;
            break;
    }
    std::lock_guard lock(m_statusMutex);
    if (failure == m_saveFailure) return false;
    m_saveFailure = std::move(failure);
    return true;
}

void Recorder::traceSave(const capture::SaveResult& result) const {
    device::DeviceTrace* const trace = device::ActiveDeviceTrace();
    if (trace == nullptr) return;
    switch (result.outcome) {
        case capture::SaveOutcome::NothingToSave:
            trace->Saved("nothing to save");
            break;
        case capture::SaveOutcome::Saved:
            trace->Saved("saved the four files in " + m_directory.string());
            break;
        case capture::SaveOutcome::Failed:
            trace->Saved("failed: " + result.message);
            break;
    }
}

void Recorder::notify(const std::function<void()>& callback) {
    if (!callback) return;
    try {
        callback();
    } catch (...) {
        // A window that cannot take the news now reads it with the next snapshot.
    }
}

}  // namespace recorder
