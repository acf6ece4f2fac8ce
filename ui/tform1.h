#pragma once

#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/report_intake.h"
#include "device/tnrhid.h"
#include "device/tthread1.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QTimer;

// The recorder's one window. It owns the device link, the hidden device list
// and the refresh timer; its creation starts the channel buffers and the
// device watcher, and its closing releases the link, which saves the signal
// files when the link was open.
//
// Threads: a QWidget of the user-interface thread. nrHid1AfterReceive runs on
// the link's reader thread and never waits for this thread; nrHid1Close runs
// on whichever thread closes the link (this one, the watcher or the reader)
// and hands its outcome over through a queued call. The watcher never waits
// for this thread either.
//
// Lifetime: the HID backend outlives the window. Closing the window (or
// destroying it) stops the watcher and closes the link before any of the
// window's parts go away.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(device::HidBackend& backend,
                    std::chrono::milliseconds watcherPause = std::chrono::milliseconds(500),
                    QWidget* parent = nullptr);
    ~TForm1() override;

    // Event handlers, named after the component and the event.
    void FormCreate();
    void FormClose();
    void Timer1Timer();
    void nrHid1AfterReceive(device::TnrHid& Com, const std::uint8_t* Buffer, std::uint32_t Received);
    void nrHid1Close(device::TnrHid& Com);

    // Takes out the DC level of one channel's samples, block by block.
    static void msDc(std::span<std::uint8_t> samples);

    // The window's parts, under their designer names.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* nrDeviceBox1 = nullptr;
    QTimer* Timer1 = nullptr;
    std::unique_ptr<device::TnrHid> nrHid1;

    // One red line below the others while the last save did not happen.
    QLabel* saveNotice() const { return m_saveNotice; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildParts();
    void setDeviceNames(const std::vector<std::string>& names);
    void showSaveOutcome(const std::optional<QString>& failure);
    void fitOuterSize();
    void release();

    std::chrono::milliseconds m_watcherPause;
    QLabel* m_saveNotice = nullptr;
    std::unique_ptr<capture::ReportIntake> m_intake;  // the four channel buffers
    std::unique_ptr<device::TThread1> m_watcher;
    std::optional<std::uint32_t> m_shownReceived;
    bool m_released = false;
    // Counts saves attempted, on any thread, so the window's close can tell
    // whether releasing the link already tried one.
    std::atomic<unsigned> m_saveAttempts{0};
    std::mutex m_failureMutex;  // guards m_lastFailure
    QString m_lastFailure;      // the message of the last save that failed
};

// The single instance, set by main.
extern TForm1* Form1;
