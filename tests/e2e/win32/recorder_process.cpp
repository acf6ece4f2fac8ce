#include "recorder_process.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace e2e {

namespace {

HANDLE inheritableFile(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + file.string());
    return handle;
}

struct Search {
    DWORD process;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (owner == search->process && IsWindowVisible(window) &&
        std::wstring(name) == search->className) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct TextSearch {
    const std::wstring* prefix;
    std::optional<std::wstring> found;
};

BOOL CALLBACK matchText(HWND control, LPARAM data) {
    auto* search = reinterpret_cast<TextSearch*>(data);
    if (!IsWindowVisible(control)) return TRUE;
    // WM_GETTEXT is carried across processes, unlike GetWindowTextW.
    wchar_t text[1024] = {};
    SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                        nullptr);
    const std::wstring shown = text;
    if (shown.starts_with(*search->prefix)) {
        search->found = shown;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

RecorderProcess::RecorderProcess(const std::filesystem::path& program,
                                 const std::filesystem::path& folder)
    : m_err(folder.parent_path() / "err.txt") {
    HANDLE out = inheritableFile(folder.parent_path() / "out.txt");
    HANDLE err = inheritableFile(m_err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, folder.c_str(), &startup, &m_process);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        throw std::runtime_error("cannot start " + program.string() + " (error " +
                                 std::to_string(GetLastError()) + ")");
    }
}

RecorderProcess::~RecorderProcess() {
    if (WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process.hProcess, 99);
        WaitForSingleObject(m_process.hProcess, 5000);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

HWND RecorderProcess::waitForTopLevel(const wchar_t* className, std::chrono::milliseconds timeout) {
    Search search{m_process.dwProcessId, className, nullptr};
    waitUntil(
        [&] {
            EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
        },
        timeout);
    return search.found;
}

HWND RecorderProcess::waitForWindow(std::chrono::milliseconds timeout) {
    return waitForTopLevel(L"TForm1", timeout);
}

HWND RecorderProcess::waitForMessageBox(std::chrono::milliseconds timeout) {
    return waitForTopLevel(L"#32770", timeout);
}

std::optional<std::wstring> RecorderProcess::visibleTextStartingWith(HWND window,
                                                                     const std::wstring& prefix) {
    TextSearch search{&prefix, std::nullopt};
    EnumChildWindows(window, matchText, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::optional<DWORD> RecorderProcess::waitExit(std::chrono::milliseconds timeout) {
    if (WaitForSingleObject(m_process.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return code;
}

std::string RecorderProcess::standardError() const {
    std::ifstream in(m_err, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace e2e
