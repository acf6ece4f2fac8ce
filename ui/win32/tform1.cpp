#include "ui/win32/tform1.h"

#include <commctrl.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture/block_normalize.h"
#include "ui/form_design.h"
#include "ui/form_link.h"
#include "ui/win32/dialog_font.h"
#include "ui/win32/wide_text.h"

TForm1* Form1 = nullptr;

namespace {

namespace design = ui::design;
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

HWND TForm1::makeLabel(const char* text, int left, int top, int width, int height, HFONT font) {
    HWND label = CreateWindowExW(0, L"STATIC", Widen(text).c_str(),
                                 WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX, left, top,
                                 width, height, m_window, nullptr, nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return label;
}

void TForm1::buildParts() {
    // One face for every text the window shows.
    std::wstring allTexts;
    for (const design::LabelDesign* part : {&design::kLabel1, &design::kLabel2, &design::kLabel3,
                                            &design::kLabel4, &design::kLabel5}) {
        allTexts += Widen(part->text);
    }
    m_font = ui::win32::MakeDialogFont(design::kFontPixels, allTexts);
    m_bigFont = ui::win32::MakeDialogFont(design::kBigFontPixels, allTexts);
    SendMessageW(m_window, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);

    // The group box fills the client area; the parts lie on the window
    // itself, at the same places, so that their colours are asked of it.
    RECT client{};
    GetClientRect(m_window, &client);
    GroupBox1 = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 0, 0,
                                client.right, client.bottom, m_window, nullptr, nullptr, nullptr);
    SendMessageW(GroupBox1, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);

    const design::Box list = design::kDeviceBox;
    nrDeviceBox1 =
        CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | CBS_DROPDOWNLIST, list.left, list.top,
                        list.width, list.height, m_window, nullptr, nullptr, nullptr);
    SendMessageW(nrDeviceBox1, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    SendMessageW(nrDeviceBox1, CB_SETCUEBANNER, 0,
                 reinterpret_cast<LPARAM>(Widen(design::kDeviceBoxText).c_str()));

    const auto make = [this](const design::LabelDesign& part, HFONT font) {
        HWND label = makeLabel(part.text, part.box.left, part.box.top, part.box.width,
                               part.box.height, font);
        if (part.sizesToText) resizeTo(label, ui::win32::TextExtent(label, font));
        return label;
    };
    Label1 = make(design::kLabel1, m_font);
    Label3 = make(design::kLabel3, m_font);
    Label4 = make(design::kLabel4, m_font);
    Label2 = make(design::kLabel2, m_bigFont);
    Label5 = make(design::kLabel5, m_font);
    Label6 = make(design::kLabel6, m_font);
    m_saveNotice = make(design::kSaveNotice, m_font);
    ShowWindow(m_saveNotice, SW_HIDE);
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
