#include "stub_client.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pipe_io.h"

namespace hidsim::hidstack {

namespace {

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "hidsim: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

std::wstring controlPipe() {
    const char* prefix = std::getenv("HIDSIM_PIPE");
    if (!prefix || !*prefix) fatal("HIDSIM_PIPE is not set: it must name the device server's pipe");
    return L"\\\\.\\pipe\\" + toWide(prefix);
}

OwnedHandle connect(const std::wstring& name) {
    // Busy while it answers someone else; more than a few seconds means it is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        OwnedHandle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
        if (pipe) return pipe;
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() > deadline) {
            fatal("the device server at " + toUtf8(name) + " does not answer (error " +
                  std::to_string(error) + ")");
        }
        ::WaitNamedPipeW(name.c_str(), 1000);
    }
}

}  // namespace

std::string ask(std::string_view request) {
    const std::wstring name = controlPipe();
    const OwnedHandle pipe = connect(name);
    DWORD mode = PIPE_READMODE_MESSAGE;
    ::SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
    DWORD bytes = 0;
    if (!::WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &bytes,
                     nullptr)) {
        fatal("the device server at " + toUtf8(name) + " took no question");
    }
    std::string answer;
    char buffer[4096];
    for (;;) {
        const BOOL whole = ::ReadFile(pipe.get(), buffer, sizeof buffer, &bytes, nullptr);
        answer.append(buffer, bytes);
        if (whole) return answer;
        if (::GetLastError() != ERROR_MORE_DATA) {
            fatal("the device server at " + toUtf8(name) + " gave no answer");
        }
    }
}

std::optional<DeviceAnswer> deviceOfHandle(HANDLE handle) {
    // A pipe's name without "\\.\pipe": \<prefix>\<path>.
    std::vector<unsigned char> info(sizeof(FILE_NAME_INFO) + MAX_PATH * 2 * sizeof(wchar_t));
    if (!::GetFileInformationByHandleEx(handle, FileNameInfo, info.data(),
                                        static_cast<DWORD>(info.size()))) {
        return std::nullopt;
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info.data());
    const std::wstring_view path(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return decodeDevice(ask(std::string(kDevice) + ' ' + toUtf8(path)));
}

std::optional<DeviceAnswer> deviceOfPath(std::wstring_view interfacePath) {
    return decodeDevice(ask(std::string(kDevice) + ' ' + toUtf8(interfacePath)));
}

std::optional<DeviceAnswer> deviceOfInstance(std::wstring_view instanceId) {
    return decodeDevice(ask(std::string(kNode) + ' ' + toUtf8(instanceId)));
}

}  // namespace hidsim::hidstack
