#include "ui/win32/tform1.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture/block_normalize.h"
#include "ui/form_design.h"
#include "ui/form_link.h"
#include "ui/win32/dialog_font.h"
#include "ui/win32/wide_text.h"
#include "ui/win32/window_dpi.h"

TForm1* Form1 = nullptr;

namespace {

namespace design = ui::design;
using ui::win32::Scaled;
using ui::win32::Widen;

constexpr const wchar_t* kClassName = L"TForm1";

// The recorder's news, posted from the threads it happens on.
constexpr UINT kSaveOutcomeChanged = WM_APP + 1;
constexpr UINT kDeviceListChanged = WM_APP + 2;

void registerClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(instance, kClassName, &existing)) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    if (!RegisterClassExW(&windowClass)) {
        throw std::runtime_error("the window class could not be registered (error " +
                                 std::to_string(GetLastError()) + ")");
    }
}

void resizeTo(HWND control, SIZE size) {
    SetWindowPos(control, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// A box of the design, in pixels at `dpi`.
RECT scaled(const design::Box& box, UINT dpi) {
    const int left = Scaled(box.left, dpi);
    const int top = Scaled(box.top, dpi);
    return RECT{left, top, left + Scaled(box.width, dpi), top + Scaled(box.height, dpi)};
}

void place(HWND window, const RECT& box) {
    SetWindowPos(window, nullptr, box.left, box.top, box.right - box.left, box.bottom - box.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Every text the window shows in its fonts, for the face to have them all.
std::wstring allTexts() {
    std::wstring texts;
    for (const design::LabelDesign* part : {&design::kLabel1, &design::kLabel2, &design::kLabel3,
                                            &design::kLabel4, &design::kLabel5}) {
        texts += Widen(part->text);
    }
    return texts;
}

std::wstring textOf(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

}  // namespace

TForm1::TForm1(HINSTANCE instance, device::HidBackend& backend, std::filesystem::path directory,
               std::chrono::milliseconds watcherPause)
    : m_watcherPause(watcherPause), m_directory(std::move(directory)) {
    ShowFinalFailure = [this](const std::wstring& message) {
        MessageBoxW(m_window, message.c_str(), Widen(design::kCaption).c_str(),
                    MB_OK | MB_ICONERROR);
    };
    registerClass(instance, &TForm1::windowProcedure);
    const design::Box outer = design::kOuter;
    m_window = CreateWindowExW(WS_EX_TOPMOST, kClassName, Widen(design::kCaption).c_str(),
                               WS_OVERLAPPEDWINDOW, outer.left, outer.top, outer.width,
                               outer.height, nullptr, nullptr, instance, this);
    if (!m_window) {
        throw std::runtime_error("the window could not be created (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    buildParts();
    // Made at the design's pixels; Windows says the monitor's DPI once the
    // window is on one.
    const UINT dpi = ui::win32::WindowDpi(m_window);
    if (dpi != ui::win32::kDesignDpi) place(m_window, scaled(outer, dpi));
    layOut(dpi);
    nrHid1 = ui::MakeFormLink(backend, *this, [this](const std::vector<std::string>& names) {
        if (m_recorder) m_recorder->DeviceListChanged(names);
    });
    SetTimer(m_window, Timer1, design::kTimerIntervalMs, nullptr);
    FormCreate();
}

TForm1::~TForm1() {
    // The watcher reaches m_recorder through the link's handlers: it must be
    // stopped (and the link closed, saving) before the pointer changes.
    if (m_recorder) m_recorder->Release();
    m_recorder.reset();
    nrHid1.reset();
    if (m_window) {
        // Destroyed without a close: not the end of the program.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    DeleteObject(m_font);
    DeleteObject(m_bigFont);
    if (Form1 == this) Form1 = nullptr;
}

HWND TForm1::makeLabel(const char* text) {
    return CreateWindowExW(0, L"STATIC", Widen(text).c_str(),
                           WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0, 0, 0, 0,
                           m_window, nullptr, nullptr, nullptr);
}

// The parts lie on the window itself, where the group box is, so that their
// colours are asked of it; layOut() places them.
void TForm1::buildParts() {
    GroupBox1 = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0, 0, 0,
                                m_window, nullptr, nullptr, nullptr);
    nrDeviceBox1 = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 0, 0,
                                   m_window, nullptr, nullptr, nullptr);
    SendMessageW(nrDeviceBox1, CB_SETCUEBANNER, 0,
                 reinterpret_cast<LPARAM>(Widen(design::kDeviceBoxText).c_str()));
    for (const Part& part : parts()) this->*part.control = makeLabel(part.design->text);
    ShowWindow(m_saveNotice, SW_HIDE);
}

std::array<TForm1::Part, 7> TForm1::parts() {
    return {{{&TForm1::Label1, &design::kLabel1, false},
             {&TForm1::Label3, &design::kLabel3, false},
             {&TForm1::Label4, &design::kLabel4, false},
             {&TForm1::Label2, &design::kLabel2, true},
             {&TForm1::Label5, &design::kLabel5, false},
             {&TForm1::Label6, &design::kLabel6, false},
             {&TForm1::m_saveNotice, &design::kSaveNotice, false}}};
}

void TForm1::layOut(UINT dpi) {
    // The fonts at the DPI's pixel heights, one face for every text.
    const std::wstring texts = allTexts();
    HFONT font = ui::win32::MakeDialogFont(Scaled(design::kFontPixels, dpi), texts);
    HFONT bigFont = ui::win32::MakeDialogFont(Scaled(design::kBigFontPixels, dpi), texts);
    for (HWND control : {m_window, GroupBox1, nrDeviceBox1}) {
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    RECT client{};
    GetClientRect(m_window, &client);
    place(GroupBox1, client);
    place(nrDeviceBox1, scaled(design::kDeviceBox, dpi));
    for (const Part& part : parts()) {
        HWND label = this->*part.control;
        HFONT own = part.big ? bigFont : font;
        SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(own), FALSE);
        RECT box = scaled(part.design->box, dpi);
        // A line of the scaled font may need a pixel more than the scaled
        // box (19.5 rounded to 20 at 144 dpi, for a line of 21): the box
        // grows to it rather than cut the text.
        box.bottom = std::max<LONG>(box.bottom, box.top + ui::win32::LineHeight(own));
        place(label, box);
        if (part.design->sizesToText) resizeTo(label, ui::win32::TextExtent(label, own));
    }
    DeleteObject(std::exchange(m_font, font));
    DeleteObject(std::exchange(m_bigFont, bigFont));
    InvalidateRect(m_window, nullptr, TRUE);
}

void TForm1::FormCreate() {
    // The recorder's news comes from other threads; the window is this one's.
    recorder::Recorder::Callbacks callbacks;
    HWND window = m_window;
    callbacks.saveOutcomeChanged = [window] { PostMessageW(window, kSaveOutcomeChanged, 0, 0); };
    callbacks.deviceListChanged = [window] { PostMessageW(window, kDeviceListChanged, 0, 0); };
    m_recorder = std::make_unique<recorder::Recorder>(*nrHid1, m_directory, std::move(callbacks),
                                                      m_watcherPause);
    m_recorder->Start();
}

void TForm1::FormClose() { release(false); }

void TForm1::release(bool sessionEnding) {
    if (m_released) return;
    m_released = true;
    KillTimer(m_window, Timer1);
    const std::optional<std::string> failure = m_recorder->Release();
    Timer1Timer();  // the numbers as they stand at the end
    showSaveOutcome();
    if (failure) {
        m_finalSaveFailed = true;
        if (!sessionEnding && ShowFinalFailure) ShowFinalFailure(Widen(*failure));
    }
}

void TForm1::Timer1Timer() {
    const recorder::Status status = m_recorder->Snapshot();
    if (status.channel0Length != m_shownLength) {
        m_shownLength = status.channel0Length;
        SetWindowTextW(Label2, std::to_wstring(status.channel0Length).c_str());
        resizeTo(Label2, ui::win32::TextExtent(Label2, m_bigFont));
    }
    if (status.lastReceived && status.lastReceived != m_shownReceived) {
        m_shownReceived = status.lastReceived;
        SetWindowTextW(Label6, std::to_wstring(*status.lastReceived).c_str());
    }
}

void TForm1::nrHid1AfterReceive(device::TnrHid&, const std::uint8_t* Buffer,
                                std::uint32_t Received) {
    // Label6 follows through the recorder's last length, read by the timer:
    // nothing here waits for the window.
    m_recorder->AfterReceive(Buffer, Received);
}

void TForm1::nrHid1Close(device::TnrHid& Com) { m_recorder->LinkClosed(Com); }

void TForm1::msDc(std::span<std::uint8_t> samples) { capture::msDc(samples); }

void TForm1::showDeviceNames() {
    SendMessageW(nrDeviceBox1, CB_RESETCONTENT, 0, 0);
    for (const auto& name : m_recorder->Snapshot().deviceNames) {
        SendMessageW(nrDeviceBox1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(name).c_str()));
    }
}

void TForm1::showSaveOutcome() {
    const std::optional<std::string> failure = m_recorder->Snapshot().saveFailure;
    const std::wstring text = Widen(failure.value_or(std::string()));
    if (textOf(m_saveNotice) != text) SetWindowTextW(m_saveNotice, text.c_str());
    ShowWindow(m_saveNotice, failure ? SW_SHOWNOACTIVATE : SW_HIDE);
}

LRESULT CALLBACK TForm1::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    }
    auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages before the parts exist, and after the object let go, take
    // the default way.
    if (!form || !form->m_recorder) return DefWindowProcW(window, message, wParam, lParam);
    return form->handle(message, wParam, lParam);
}

LRESULT TForm1::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == Timer1 && !m_released) Timer1Timer();
            return 0;
        case kSaveOutcomeChanged:
            if (!m_released) showSaveOutcome();
            return 0;
        case kDeviceListChanged:
            if (!m_released) showDeviceNames();
            return 0;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, reinterpret_cast<HWND>(lParam) == m_saveNotice
                                 ? RGB(255, 0, 0)
                                 : GetSysColor(COLOR_BTNTEXT));
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_SIZE:
            SetWindowPos(GroupBox1, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        case WM_DPICHANGED:
            // Moved to a monitor of another DPI (or its scale changed): the
            // size Windows suggests, and every part laid out anew.
            place(m_window, *reinterpret_cast<const RECT*>(lParam));
            layOut(HIWORD(wParam));
            return 0;
        case WM_CLOSE:
            // The user, or another program: save, then go.
            FormClose();
            DestroyWindow(m_window);
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            // The session ends once this returns: the last minute is saved
            // now, and nobody is asked anything.
            if (wParam) release(true);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(m_finalSaveFailed ? 1 : 0);
            return 0;
        case WM_NCDESTROY: {
            HWND window = std::exchange(m_window, nullptr);
            return DefWindowProcW(window, message, wParam, lParam);
        }
        default:
            return DefWindowProcW(m_window, message, wParam, lParam);
    }
}
