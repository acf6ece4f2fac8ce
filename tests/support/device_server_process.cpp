#include "tests/support/device_server_process.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/environment.h"

namespace test_support {

namespace {

std::wstring controlPipe(const std::string& prefix) {
    return L"\\\\.\\pipe\\" + std::wstring(prefix.begin(), prefix.end());
}

std::string newPrefix() {
    static std::atomic<int> servers{0};
    return "hidsim-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(++servers);
}

HANDLE inheritableFile(const std::filesystem::path& file) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + file.string());
    return handle;
}

}  // namespace

DeviceServerProcess::DeviceServerProcess(const std::filesystem::path& server,
                                         const std::filesystem::path& scenario,
                                         const std::filesystem::path& logFolder)
    : m_prefix(newPrefix()), m_err(logFolder / "hidsim-server.txt") {
    setEnvironment("HIDSIM_SCENARIO", scenario.string());
    setEnvironment("HIDSIM_LOG_DIR", logFolder.string());
    setEnvironment("HIDSIM_PIPE", m_prefix);
    HANDLE err = inheritableFile(m_err);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = err;
    startup.hStdError = err;
    std::wstring commandLine = L"\"" + server.wstring() + L"\"";
    const BOOL started =
        ::CreateProcessW(server.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &m_process);
    ::CloseHandle(err);
    if (!started) {
        throw std::runtime_error("cannot start " + server.string() + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    // Ready once its control pipe is there.
    const std::wstring pipe = controlPipe(m_prefix);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!::WaitNamedPipeW(pipe.c_str(), 0) && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
        if (::WaitForSingleObject(m_process.hProcess, 20) == WAIT_OBJECT_0 ||
            std::chrono::steady_clock::now() > deadline) {
            const std::string said = standardError();
            stop();
            throw std::runtime_error("the device server did not start: " + said);
        }
    }
}

DeviceServerProcess::~DeviceServerProcess() { stop(); }

void DeviceServerProcess::stop() {
    if (!m_process.hProcess) return;
    if (::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT) {
        try {
            ask("quit");
        } catch (const std::runtime_error&) {
        }
        if (::WaitForSingleObject(m_process.hProcess, 10000) != WAIT_OBJECT_0) {
            ::TerminateProcess(m_process.hProcess, 99);
            ::WaitForSingleObject(m_process.hProcess, 5000);
        }
    }
    ::CloseHandle(m_process.hThread);
    ::CloseHandle(m_process.hProcess);
    m_process = PROCESS_INFORMATION{};
}

std::string DeviceServerProcess::ask(const std::string& request) const {
    char answer[4096];
    DWORD bytes = 0;
    const std::wstring pipe = controlPipe(m_prefix);
    if (!::CallNamedPipeW(pipe.c_str(), const_cast<char*>(request.data()),
                          static_cast<DWORD>(request.size()), answer, sizeof answer, &bytes,
                          5000)) {
        throw std::runtime_error("the device server did not answer \"" + request + "\"");
    }
    return std::string(answer, bytes);
}

std::string DeviceServerProcess::standardError() const {
    std::ifstream in(m_err, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace test_support
