// The Win32 window against the in-memory backend: its design, its numbers,
// its handling of saves and of the ways it is asked to end. Under Wine the
// window needs an X display (test.sh gives the Windows stage one).

#include "ui/win32/tform1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_hid_backend.h"
#include "tests/device/test_support.h"
#include "tests/support/scratch_folder.h"
#include "ui/win32/dialog_font.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::FakeHidBackend;

constexpr const char* kPath = "\\\\?\\hid#vid_0403&pid_bc07#test";

// Handles the thread's messages until the condition holds; false when the
// time is up.
bool processUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));  // for the test to see
                return condition();
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::wstring textOf(HWND control) {
    wchar_t text[512] = {};
    GetWindowTextW(control, text, 512);
    return text;
}

// A text for a test's message: its ASCII letters.
std::string narrow(const std::wstring& text) {
    std::string ascii;
    for (wchar_t c : text) ascii += c < 128 ? static_cast<char>(c) : '?';
    return ascii.substr(0, 24);
}

// A child's rectangle in its parent's client coordinates.
RECT placeOf(HWND control) {
    RECT place{};
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The exit code of a WM_QUIT waiting in the thread's queue, if one is.
std::optional<int> quitCode() {
    MSG message;
    if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return std::nullopt;
    return static_cast<int>(message.wParam);
}

std::uintmax_t fileSize(const fs::path& file) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(file, error);
    return error ? 0 : size;
}

class Win32Window : public ::testing::Test {
  protected:
    void TearDown() override {
        m_form.reset();
        quitCode();  // nothing left for the next test
    }

    TForm1& openWindow(std::chrono::milliseconds pause = 10ms) {
        m_form = std::make_unique<TForm1>(GetModuleHandleW(nullptr), m_backend, dir(), pause);
        m_form->ShowFinalFailure = [this](const std::wstring& message) {
            m_finalFailures.push_back(message);
        };
        ShowWindow(m_form->Handle(), SW_SHOWNOACTIVATE);
        return *m_form;
    }

    void plugAndWaitForOpen() {
        m_backend.plug(device::test::callerId(kPath));
        ASSERT_TRUE(processUntil([&] { return m_form->nrHid1->Active(); }));
    }

    // Reports of 64 samples (no report IDs: the window sees 65 bytes with a
    // 0 first); waits until all are read.
    void stream(int reports) {
        for (int r = 0; r < reports; ++r) {
            m_backend.sendReport(kPath, std::vector<std::uint8_t>(64, std::uint8_t(r)));
        }
        ASSERT_TRUE(m_backend.waitUntilDrained(5s));
    }

    bool shows(HWND control, const std::wstring& text) {
        return processUntil([&] { return textOf(control) == text; });
    }

    const fs::path& dir() const { return m_scratch.path(); }

    reference::ScratchFolder m_scratch{"win32-window"};
    FakeHidBackend m_backend;
    std::unique_ptr<TForm1> m_form;
    std::vector<std::wstring> m_finalFailures;
};

struct LabelCase {
    const char* name;
    HWND TForm1::*label;
    const wchar_t* text;
    POINT position;
};

TEST_F(Win32Window, ShowsItsDesign) {
    TForm1& form = openWindow(500ms);
    EXPECT_EQ(textOf(form.Handle()), L"Ravdok CallerID Cihazlar için sorun kaydedici");
    EXPECT_TRUE(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT outer{};
    GetWindowRect(form.Handle(), &outer);
    EXPECT_EQ(outer.left, 187);
    EXPECT_EQ(outer.top, 248);
    EXPECT_EQ(outer.right - outer.left, 544);
    EXPECT_EQ(outer.bottom - outer.top, 230);

    RECT client{};
    GetClientRect(form.Handle(), &client);
    const RECT group = placeOf(form.GroupBox1);
    EXPECT_EQ(group.left, 0);
    EXPECT_EQ(group.top, 0);
    EXPECT_EQ(group.right, client.right);
    EXPECT_EQ(group.bottom, client.bottom);
    EXPECT_EQ(textOf(form.GroupBox1), L"");

    const LabelCase labels[] = {
        {"Label1",
         &TForm1::Label1,
         L"Programı kapatmadan  önce, çağrı yapınız. Sadece son 1 dakika  içindeki sinyaller "
         L"kaydedilir. ",
         {8, 40}},
        {"Label3",
         &TForm1::Label3,
         L"Programı kapattıktan sonra oluşan sinyal0.dat, sinyal1.dat sinyal2.dat sinyal3.dat... "
         L"dosyalarını gönderin",
         {8, 64}},
        {"Label4",
         &TForm1::Label4,
         L"Bu sayı sabit duruyorsa cihaz bağlantısında sorun var demektir. >",
         {72, 96}},
        {"Label2", &TForm1::Label2, L"000", {416, 88}},
        {"Label5", &TForm1::Label5, L"Bu sayıyı bildirin :", {72, 136}},
        {"Label6", &TForm1::Label6, L" ", {163, 136}},
    };
    for (const LabelCase& design : labels) {
        HWND label = form.*design.label;
        EXPECT_EQ(textOf(label), design.text) << design.name;
        const RECT place = placeOf(label);
        EXPECT_EQ(place.left, design.position.x) << design.name;
        EXPECT_EQ(place.top, design.position.y) << design.name;
        EXPECT_TRUE(IsWindowVisible(label)) << design.name;
        // No label may lose words to wrapping, whatever the font's width.
        EXPECT_TRUE(GetWindowLongPtrW(label, GWL_STYLE) & SS_LEFTNOWORDWRAP) << design.name;
    }
    const RECT label6 = placeOf(form.Label6);
    EXPECT_EQ(label6.right - label6.left, 37);
    EXPECT_EQ(label6.bottom - label6.top, 13);

    // Labels that size to their text are as wide as their text.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(form.Label1, WM_GETFONT, 0, 0));
    const RECT label1 = placeOf(form.Label1);
    EXPECT_EQ(label1.right - label1.left, ui::win32::TextExtent(form.Label1, font).cx);
    EXPECT_TRUE(ui::win32::CoversText(font, textOf(form.Label1))) << "the face lacks letters";

    EXPECT_FALSE(IsWindowVisible(form.nrDeviceBox1));
    EXPECT_FALSE(IsWindowVisible(form.saveNotice()));
}

// Where the parts lie and how big the fonts are at one DPI: the design's
// pixels at 96 dpi, the same times 1.5 at 144 (a 150 % screen), rounded.
struct DpiLayout {
    UINT dpi;
    RECT outer;
    POINT label1, label3, label4, label2, label5, label6;
    SIZE label6Size;
    RECT saveNotice;
    POINT deviceBox;
    int deviceBoxWidth;
    int fontPixels;
    int bigFontPixels;
};

constexpr DpiLayout kAt96{96,        {187, 248, 187 + 544, 248 + 230},
                          {8, 40},   {8, 64},
                          {72, 96},  {416, 88},
                          {72, 136}, {163, 136},
                          {37, 13},  {8, 160, 8 + 520, 160 + 13},
                          {9, 16},   176,
                          11,        24};
constexpr DpiLayout kAt144{144,        {281, 372, 281 + 816, 372 + 345},
                           {12, 60},   {12, 96},
                           {108, 144}, {624, 132},
                           {108, 204}, {245, 204},
                           {56, 20},   {12, 240, 12 + 780, 240 + 20},
                           {14, 24},   264,
                           17,         36};

int fontPixels(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return -font.lfHeight;
}

void expectLaidOutAt(const TForm1& form, const DpiLayout& at) {
    const std::string dpi = std::to_string(at.dpi) + " dpi: ";
    RECT outer{};
    GetWindowRect(form.Handle(), &outer);
    EXPECT_TRUE(EqualRect(&outer, &at.outer)) << dpi << "the window";
    RECT client{};
    GetClientRect(form.Handle(), &client);
    const RECT group = placeOf(form.GroupBox1);
    EXPECT_TRUE(EqualRect(&group, &client)) << dpi << "the group box fills the window";

    const std::pair<HWND, POINT> places[] = {
        {form.Label1, at.label1},         {form.Label3, at.label3}, {form.Label4, at.label4},
        {form.Label2, at.label2},         {form.Label5, at.label5}, {form.Label6, at.label6},
        {form.nrDeviceBox1, at.deviceBox}};
    for (const auto& [control, position] : places) {
        const RECT place = placeOf(control);
        EXPECT_EQ(place.left, position.x) << dpi << narrow(textOf(control));
        EXPECT_EQ(place.top, position.y) << dpi << narrow(textOf(control));
    }
    // The labels of a fixed size: taller only where a line of the font needs it.
    const int line =
        ui::win32::LineHeight(reinterpret_cast<HFONT>(SendMessageW(form.Label6, WM_GETFONT, 0, 0)));
    const RECT label6 = placeOf(form.Label6);
    EXPECT_EQ(label6.right - label6.left, at.label6Size.cx) << dpi;
    EXPECT_EQ(label6.bottom - label6.top, std::max<LONG>(at.label6Size.cy, line)) << dpi;
    const RECT notice = placeOf(form.saveNotice());
    EXPECT_EQ(notice.left, at.saveNotice.left) << dpi << "the red line";
    EXPECT_EQ(notice.top, at.saveNotice.top) << dpi << "the red line";
    EXPECT_EQ(notice.right, at.saveNotice.right) << dpi << "the red line";
    EXPECT_EQ(notice.bottom - notice.top,
              std::max<LONG>(at.saveNotice.bottom - at.saveNotice.top, line))
        << dpi << "the red line";
    const RECT box = placeOf(form.nrDeviceBox1);
    EXPECT_EQ(box.right - box.left, at.deviceBoxWidth) << dpi;

    EXPECT_EQ(fontPixels(form.Label1), at.fontPixels) << dpi;
    EXPECT_EQ(fontPixels(form.Label2), at.bigFontPixels) << dpi;
    // Every label fits its text in its font; those that size to it, exactly.
    for (HWND label :
         {form.Label1, form.Label3, form.Label4, form.Label2, form.Label5, form.Label6}) {
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0));
        const SIZE text = ui::win32::TextExtent(label, font);
        const RECT place = placeOf(label);
        const SIZE size{place.right - place.left, place.bottom - place.top};
        if (label == form.Label6) {
            EXPECT_GE(size.cx, text.cx) << dpi << "Label6";
            EXPECT_GE(size.cy, text.cy) << dpi << "Label6";
        } else {
            EXPECT_EQ(size.cx, text.cx) << dpi << narrow(textOf(label));
            EXPECT_EQ(size.cy, text.cy) << dpi << narrow(textOf(label));
        }
    }
}

// Moved to a monitor of another DPI, the window lays itself out anew at the
// size Windows suggests; back at 96 dpi it is exactly the design again.
TEST_F(Win32Window, LaysItselfOutByItsDpi) {
    TForm1& form = openWindow(500ms);
    SetWindowTextW(form.Label6, L"65");  // the length it shows for the device
    expectLaidOutAt(form, kAt96);
    for (const DpiLayout* at : {&kAt144, &kAt96}) {
        RECT suggested = at->outer;
        SendMessageW(form.Handle(), WM_DPICHANGED, MAKEWPARAM(at->dpi, at->dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        expectLaidOutAt(form, *at);
    }
}

TEST_F(Win32Window, Label2ShowsZeroFromTheFirstTick) {
    TForm1& form = openWindow(500ms);
    EXPECT_EQ(textOf(form.Label2), L"000");
    EXPECT_TRUE(shows(form.Label2, L"0"));
}

TEST_F(Win32Window, NumbersFollowTheRecordingAndFallBackAfterASave) {
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    EXPECT_TRUE(processUntil([&] {
        return SendMessageW(form.nrDeviceBox1, CB_GETCOUNT, 0, 0) == 1;
    })) << "the device list reaches the hidden list";

    stream(3);
    EXPECT_TRUE(shows(form.Label2, L"48"));
    EXPECT_TRUE(shows(form.Label6, L"65"));

    m_backend.unplug(kPath);  // the read fails, the link closes and saves
    EXPECT_TRUE(shows(form.Label2, L"0"));
    EXPECT_EQ(textOf(form.Label6), L"65") << "keeps the last report's length";
    for (const char* name : {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}) {
        EXPECT_EQ(fileSize(dir() / name), 48u) << name;
    }
}

TEST_F(Win32Window, AFailedSaveStaysOnScreenUntilASaveSucceeds) {
    fs::create_directory(dir() / "sinyal2.dat");
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(5);
    m_backend.unplug(kPath);

    ASSERT_TRUE(processUntil([&] { return IsWindowVisible(form.saveNotice()) != FALSE; }));
    const std::wstring notice = textOf(form.saveNotice());
    EXPECT_TRUE(notice.starts_with(L"Sinyal dosyaları kaydedilemedi: sinyal2.dat: "))
        << ::testing::PrintToString(notice);
    EXPECT_TRUE(shows(form.Label2, L"80")) << "the samples are kept";
    EXPECT_FALSE(fs::exists(dir() / "sinyal0.dat"));

    fs::remove(dir() / "sinyal2.dat");
    plugAndWaitForOpen();
    stream(5);
    m_backend.unplug(kPath);
    ASSERT_TRUE(processUntil([&] { return !IsWindowVisible(form.saveNotice()); }));
    EXPECT_EQ(fileSize(dir() / "sinyal0.dat"), 160u) << "both connections' samples, saved once";
}

// Every way the window is asked to end saves the recording; only the user's
// and another program's close show a failure, and only they end the loop.
struct EndCase {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool failureShown;
    bool endsLoop;
};

class Win32WindowEnd : public Win32Window, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Win32WindowEnd, SavesTheRecording) {
    const EndCase& end = GetParam();
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(10);
    if (end.message == WM_ENDSESSION) {
        EXPECT_NE(SendMessageW(form.Handle(), WM_QUERYENDSESSION, 0, 0), 0) << "may end";
    }
    SendMessageW(form.Handle(), end.message, end.wParam, 0);
    EXPECT_FALSE(form.nrHid1->Active());
    for (const char* name : {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}) {
        EXPECT_EQ(fileSize(dir() / name), 160u) << name;
    }
    EXPECT_EQ(quitCode().has_value(), end.endsLoop);
    EXPECT_TRUE(m_finalFailures.empty());
}

TEST_P(Win32WindowEnd, ShowsAFinalFailureWhereSomebodyCanAnswer) {
    const EndCase& end = GetParam();
    fs::create_directory(dir() / "sinyal2.dat");
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(2);
    SendMessageW(form.Handle(), end.message, end.wParam, 0);
    EXPECT_TRUE(form.FinalSaveFailed()) << "the program's exit status depends on it";
    ASSERT_EQ(m_finalFailures.size(), end.failureShown ? 1u : 0u);
    if (end.failureShown) {
        EXPECT_TRUE(
            m_finalFailures[0].starts_with(L"Sinyal dosyaları kaydedilemedi: sinyal2.dat: "))
            << ::testing::PrintToString(m_finalFailures[0]);
    }
    const std::optional<int> code = quitCode();
    EXPECT_EQ(code.has_value(), end.endsLoop);
    if (code) {
        EXPECT_EQ(*code, 1) << "a lost recording ends the program with status 1";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, Win32WindowEnd,
                         ::testing::Values(EndCase{"Close", WM_CLOSE, 0, true, true},
                                           EndCase{"SessionEnd", WM_ENDSESSION, TRUE, false,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32Window, ClosingWithNoDeviceWritesNothing) {
    TForm1& form = openWindow();
    EXPECT_TRUE(shows(form.Label2, L"0"));
    SendMessageW(form.Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(quitCode(), 0);
    EXPECT_TRUE(fs::is_empty(dir()));
}

}  // namespace
