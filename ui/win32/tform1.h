#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/tnrhid.h"
#include "recorder/recorder.h"
#include "ui/form_design.h"

// The recorder's one window on Windows, a plain Win32 window: a view of the
// recorder (recorder::Recorder), which holds the policy. It owns the device
// link, the hidden device list and the refresh timer; its creation starts
// the recorder, its closing (the user, another program's WM_CLOSE, or the
// end of the session) releases the link, which saves the signal files into
// `directory` when the link was open.
//
// Threads: the window belongs to the thread that made it, whose message loop
// must run. nrHid1AfterReceive runs on the link's reader thread and
// nrHid1Close on whichever thread closes the link; both only forward to the
// recorder, whose news reaches the window as posted messages. Nothing on
// another thread waits for the window's thread.
//
// Errors: the constructor throws std::runtime_error when the window cannot
// be made. A save that fails shows its message on a red line until a save
// succeeds; a failure of the last save, at closing, is shown in a message
// box (not at the end of the session, where nobody may answer it) and
// remembered in FinalSaveFailed().
//
// Lifetime: the HID backend outlives the window. Closing the window (or
// destroying the object) stops the watcher and closes the link before any
// of the window's parts go away. The window's destruction ends the thread's
// message loop (PostQuitMessage), with exit code 1 after a lost recording.
class TForm1 {
  public:
    TForm1(HINSTANCE instance, device::HidBackend& backend, std::filesystem::path directory,
           std::chrono::milliseconds watcherPause = recorder::Recorder::kWatcherPause);
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const { return m_window; }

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
    HWND GroupBox1 = nullptr;
    HWND Label1 = nullptr;
    HWND Label2 = nullptr;
    HWND Label3 = nullptr;
    HWND Label4 = nullptr;
    HWND Label5 = nullptr;
    HWND Label6 = nullptr;
    HWND nrDeviceBox1 = nullptr;
    static constexpr UINT_PTR Timer1 = 1;  // the refresh timer's id
    std::unique_ptr<device::TnrHid> nrHid1;

    // One red line below the others while the last save did not happen.
    HWND saveNotice() const { return m_saveNotice; }
    // Whether the last save, at closing, failed: the recording is lost.
    bool FinalSaveFailed() const { return m_finalSaveFailed; }

    // Shows the last save's failure to the user; a modal message box unless
    // replaced (the tests replace it).
    std::function<void(const std::wstring& message)> ShowFinalFailure;

  private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    // A label of the design, the control that shows it, and its font.
    struct Part {
        HWND TForm1::*control;
        const ui::design::LabelDesign* design;
        bool big;
    };
    static std::array<Part, 7> parts();
    void buildParts();
    HWND makeLabel(const char* text);
    // Places and sizes every part, in fonts made for `dpi`: the design's
    // pixels are at 96 dpi.
    void layOut(UINT dpi);
    void showDeviceNames();
    void showSaveOutcome();
    void release(bool sessionEnding);

    HWND m_window = nullptr;
    HWND m_saveNotice = nullptr;
    HFONT m_font = nullptr;
    HFONT m_bigFont = nullptr;
    std::chrono::milliseconds m_watcherPause;
    std::filesystem::path m_directory;
    std::unique_ptr<recorder::Recorder> m_recorder;
    std::optional<std::uint64_t> m_shownLength;
    std::optional<std::uint32_t> m_shownReceived;
    bool m_released = false;
    bool m_finalSaveFailed = false;
};

// The single instance, set by main.
extern TForm1* Form1;
