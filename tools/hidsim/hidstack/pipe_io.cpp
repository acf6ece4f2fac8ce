/*
 * Runs overlapped operations one after another on a single OVERLAPPED and event. Each goes through
 * start(), the Win32 call and began(), which records whether a completion is still to be
 * collected; the caller then waits on the event and calls result(), or calls finish() to cancel.
 * Pipe creation and text conversion stand apart from that cycle.
 */
#include "pipe_io.h"

#include <stdexcept>

namespace hidsim::hidstack {

void throwLastError(const std::string& what) {
    throw std::runtime_error(what + " (error " + std::to_string(::GetLastError()) + ")");
}

OwnedHandle manualEvent() {
    OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) throwLastError("cannot create an event");
    return event;
}

// The previous operation must have ended: until then Windows may still write to the OVERLAPPED and
// set the event reused here.
OVERLAPPED* Overlapped::start() {
    ::ResetEvent(m_event.get());
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = m_event.get();
    return &m_overlapped;
}

// A call that completes at once also sets the event, so it counts as pending and callers need one
// path only. The error is put back because listen() reads it next.
bool Overlapped::began(BOOL done) {
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    m_pending = done || error == ERROR_IO_PENDING || error == ERROR_MORE_DATA;
    ::SetLastError(error);
    return m_pending;
}

bool Overlapped::read(HANDLE file, void* buffer, DWORD size) {
    return began(::ReadFile(file, buffer, size, nullptr, start()));
}

bool Overlapped::write(HANDLE file, const void* data, DWORD size) {
    return began(::WriteFile(file, data, size, nullptr, start()));
}

void Overlapped::listen(HANDLE pipe) {
    if (began(::ConnectNamedPipe(pipe, start()))) return;
    if (::GetLastError() != ERROR_PIPE_CONNECTED) throwLastError("cannot wait for a client");
    // A client came first: nothing is under way, and nothing sets the event.
    ::SetEvent(m_event.get());
}

bool Overlapped::result(HANDLE file, DWORD& bytes) {
    m_pending = false;
    // FALSE means no waiting, so the event must be set before this call.
    return ::GetOverlappedResult(file, &m_overlapped, &bytes, FALSE) != FALSE;
}

bool Overlapped::finish(HANDLE file, DWORD& bytes) {
    if (!m_pending) return false;
    ::CancelIoEx(file, &m_overlapped);
    m_pending = false;
    // Waits even after the cancel, as Windows may use the OVERLAPPED and the buffer until the
    // operation ends. One that completed first still reports its bytes.
    return ::GetOverlappedResult(file, &m_overlapped, &bytes, TRUE) != FALSE;
}

OwnedHandle createPipeInstance(std::string_view name, DWORD bufferSize, bool first) {
    const std::wstring path = L"\\\\.\\pipe\\" + toWide(name);
    OwnedHandle pipe(::CreateNamedPipeW(
        path.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, bufferSize,
        bufferSize, 0, nullptr));
    if (!pipe) throwLastError("cannot create the pipe " + std::string(name));
    return pipe;
}

std::wstring toWide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // The first call only counts: the two UTF-8 bytes of "é" give one unit, with no terminator
    // since the size is explicit.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), units);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    const int bytes =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

}  // namespace hidsim::hidstack
