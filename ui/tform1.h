#pragma once

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/tnrhid.h"
#include "recorder/recorder.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QTimer;

// The recorder's one window: a view of the recorder (recorder::Recorder),
// which holds the policy. It owns the device link, the hidden device list
// and the refresh timer; its creation starts the recorder, its closing
// releases the link, which saves the signal files into `directory` when the
// link was open.
//
// Threads: a QWidget of the user-interface thread. nrHid1AfterReceive runs on
// the link's reader thread and nrHid1Close on whichever thread closes the
// link; both only forward to the recorder, whose news reaches this thread
// through queued calls. Nothing on another thread waits for this one.
//
// Lifetime: the HID backend outlives the window. Closing the window (or
// destroying it) stops the watcher and closes the link before any of the
// window's parts go away.
class TForm1 : public QWidget {
    Q_OBJECT

  public:
    TForm1(device::HidBackend& backend, std::filesystem::path directory,
           std::chrono::milliseconds watcherPause = recorder::Recorder::kWatcherPause,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // Event handlers, named after the component and the event.
    void FormCreate();
    void FormClose();
    void Timer1Timer();
    void nrHid1AfterReceive(device::TnrHid& Com, const std::uint8_t* Buffer,
                            std::uint32_t Received);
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
    // Whether the last save, at closing, failed: the recording is lost.
    bool FinalSaveFailed() const { return m_finalSaveFailed; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildParts();
    void showDeviceNames();
    void showSaveOutcome();
    void fitOuterSize();

    std::chrono::milliseconds m_watcherPause;
    std::filesystem::path m_directory;
    QLabel* m_saveNotice = nullptr;
    std::unique_ptr<recorder::Recorder> m_recorder;
    std::optional<std::uint32_t> m_shownReceived;
    bool m_released = false;
    bool m_finalSaveFailed = false;
};

// The single instance, set by main.
extern TForm1* Form1;
