#pragma once
// Small owners for the Windows objects the device server and the stubs
// use: handles, overlapped operations, pipe instances.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace hidsim::hidstack {

// A handle, closed with its owner.
class OwnedHandle {
  public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle)
        : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(OwnedHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    void reset() {
        if (m_handle) ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

// Throws std::runtime_error: what failed, and the Windows error code.
[[noreturn]] void throwLastError(const std::string& what);

// A manual-reset event, not set; throws.
OwnedHandle manualEvent();

// One overlapped operation at a time, with an event of its own, set when
// the operation ends. Knows whether one is under way: one that failed as
// it began never sets the event, and must not be waited for.
class Overlapped {
  public:
    Overlapped() : m_event(manualEvent()) {}
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // Begin an operation; false when it failed at once (GetLastError says
    // why). A message longer than the buffer counts as begun.
    bool read(HANDLE file, void* buffer, DWORD size);
    bool write(HANDLE file, const void* data, DWORD size);
    // Waits for a client on a pipe instance; the event is set once one has
    // connected, also when one came before the call. Throws.
    void listen(HANDLE pipe);

    HANDLE event() const { return m_event.get(); }
    // The result of the operation whose event is set; false with
    // GetLastError() when it failed (ERROR_MORE_DATA: a part of a message).
    bool result(HANDLE file, DWORD& bytes);
    // Ends an operation that may still be under way, waiting for it; whether
    // it succeeded. False at once when none is.
    bool finish(HANDLE file, DWORD& bytes);

  private:
    OVERLAPPED* start();
    bool began(BOOL done);

    OwnedHandle m_event;
    OVERLAPPED m_overlapped{};
    bool m_pending = false;
};

// A new instance of the message-mode pipe \\.\pipe\<name>, for overlapped
// use, with buffers of `bufferSize` bytes (0: a write completes only once
// the client has read it). `first`: fails when the pipe exists already.
// Throws.
OwnedHandle createPipeInstance(std::string_view name, DWORD bufferSize, bool first = false);

// UTF-8 and UTF-16, as Windows converts them.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace hidsim::hidstack
