// The all-or-nothing save on Windows: the same promise as on POSIX systems
// (signal_files.h), kept with the calls Windows offers.
//
// Windows has no rename that swaps two files, and MoveFileExW cannot undo
// itself, so every file that is about to be replaced is first moved aside
// under a hidden backup name. Only when all four new files are in place are
// the backups deleted; when one of them cannot be put in place, every name
// already replaced gets its old file back. A crash between moving a file
// aside and moving the new one in leaves both under their hidden names:
// nothing is lost, and the next save puts the old file back first.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "capture/file_step_hook.h"
#include "capture/signal_files.h"
#include "capture/temporary_names.h"

namespace capture {

namespace {

using detail::InjectedFailure;
using Paths = std::array<std::filesystem::path, 4>;

std::string failure(std::string_view name, DWORD error) {
    std::string message(kSaveFailedPrefix);
    message.append(name).append(": ").append(SystemErrorText(static_cast<int>(error)));
    return message;
}

// A name no other save, in this process or another, is using right now:
// the temporary file of a save, or (with .old added) the file it replaces,
// kept aside until the save is complete. The same pattern, so that the
// next save removes either when a crash left it behind.
std::filesystem::path temporaryPathFor(const std::filesystem::path& directory,
                                       std::string_view name) {
    static std::atomic<unsigned> counter{0};
    return directory / TemporaryName(name, ::GetCurrentProcessId(), counter.fetch_add(1));
}

// Writes all of `bytes` to a new file at `path` and flushes it to disk.
// Returns 0 or the error code of the first failure; the file stays on failure.
DWORD writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const int injected = InjectedFailure(FileStep::Create, path))
        return static_cast<DWORD>(injected);
    // CREATE_NEW: never write through a file or link someone else put there.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD error = static_cast<DWORD>(InjectedFailure(FileStep::Write, path));
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        // WriteFile takes at most a DWORD's worth at a time.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            error = ::GetLastError();
            break;
        }
        done += written;
    }
    if (error == 0) error = static_cast<DWORD>(InjectedFailure(FileStep::Flush, path));
    if (error == 0 && !::FlushFileBuffers(file)) error = ::GetLastError();
    if (!::CloseHandle(file) && error == 0) error = ::GetLastError();
    return error;
}

// MoveFileExW would move a folder standing at a name aside like a file;
// find that before anything is replaced and leave the folder alone.
DWORD obstacleAt(const std::filesystem::path& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : error;
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // What MoveFileExW itself says when a file is to replace a folder.
    return directory ? ERROR_ACCESS_DENIED : 0;
}

bool fileExists(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeAll(const Paths& paths) {
    for (const auto& p : paths) {
        if (!p.empty()) ::DeleteFileW(p.c_str());
    }
}

bool processRuns(unsigned long processId) {
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;  // runs, not ours
    DWORD exitCode = 0;
    const bool runs = ::GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    ::CloseHandle(process);
    return runs;
}

constexpr DWORD kMoveInPlace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

// Another program may hold a signal file open for a moment: a virus scanner
// or a search indexer looking at what the last save wrote, a viewer reading
// it. Until it lets go, Windows refuses to move the file (a sharing
// violation), so such a refusal is tried again for a little while, some
// 0.6 s in all, before the save counts as failed. Any other error counts at
// once. On failure, GetLastError() tells why, as after MoveFileExW.
bool moveFile(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
    constexpr DWORD kPausesMs[] = {10, 20, 40, 80, 160, 320};
    for (const DWORD pause : kPausesMs) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) return false;
        ::Sleep(pause);
    }
    return ::MoveFileExW(from.c_str(), to.c_str(), flags) != FALSE;
}

// The signal file whose temporary name `name` is, when it is one.
std::optional<std::string_view> signalFileOf(std::string_view name) {
    for (std::string_view signalFile : kSignalFileNames) {
        if (name.size() > signalFile.size() + 1 &&
            name.substr(1, signalFile.size()) == signalFile) {
            return signalFile;
        }
    }
    return std::nullopt;
}

// Temporary files of a save that never finished (the process was killed or
// the machine went down) are removed. An old signal file kept aside by such
// a save goes back to its name when that is free (the crash came between
// moving it aside and moving the new one in), else it is removed: the name
// holds a newer file. Those of a recorder still running are its own
// business; those of this process are left only by a crash.
void tidyAfterCrashedSaves(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().string();
        const bool keptAside = name.ends_with(".old");
        if (keptAside) name.resize(name.size() - 4);
        const auto owner = TemporaryNameOwner(name);
        if (!owner) continue;
        if (*owner != ::GetCurrentProcessId() && processRuns(*owner)) continue;
        if (it->is_directory(error)) continue;
        const auto signalFile = signalFileOf(name);
        if (keptAside && signalFile && !fileExists(directory / *signalFile)) {
            moveFile(it->path(), directory / *signalFile, kMoveInPlace);
        } else {
            ::DeleteFileW(it->path().c_str());
        }
    }
}

}  // namespace

// The system's text for a Windows error code, as UTF-8, without the line
// break FormatMessageW puts at its end.
std::string SystemErrorText(int code) {
    const auto error = static_cast<DWORD>(code);
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) {
        const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr,
                                                0, nullptr, nullptr);
        if (bytes > 0) {
            reason.resize(static_cast<std::size_t>(bytes));
            ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), bytes,
                                  nullptr, nullptr);
        }
    }
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ')) {
        reason.pop_back();
    }
    if (reason.empty()) reason = "Windows error " + std::to_string(error);
    return reason;
}

std::optional<std::string> WriteSignalFiles(const std::filesystem::path& directory,
                                            const SignalContents& contents) {
    tidyAfterCrashedSaves(directory);
    Paths temporaries;
    Paths targets;
    for (std::size_t n = 0; n < contents.size(); ++n) {
        targets[n] = directory / kSignalFileNames[n];
        temporaries[n] = temporaryPathFor(directory, kSignalFileNames[n]);
        if (const DWORD error = writeWholeFile(temporaries[n], contents[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    for (std::size_t n = 0; n < contents.size(); ++n) {
        if (const DWORD error = obstacleAt(targets[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }

    // backups[n] is set once the old file at targets[n] has been moved there.
    Paths backups;
    // Puts back what names 0..count-1 held before this save, newest first.
    const auto undo = [&](std::size_t count) {
        for (std::size_t k = count; k-- > 0;) {
            if (InjectedFailure(FileStep::Restore, targets[k]) != 0) continue;
            if (backups[k].empty()) {
                ::DeleteFileW(targets[k].c_str());
            } else {
                moveFile(backups[k], targets[k], kMoveInPlace);
            }
        }
    };
    for (std::size_t n = 0; n < contents.size(); ++n) {
        DWORD error = static_cast<DWORD>(InjectedFailure(FileStep::Replace, targets[n]));
        if (error == 0 && fileExists(targets[n])) {
            auto backup = temporaries[n];
            backup += ".old";
            // Moves a symbolic link at the name itself, never what it points to.
            if (moveFile(targets[n], backup, MOVEFILE_WRITE_THROUGH)) {
                backups[n] = backup;
            } else {
                error = ::GetLastError();
            }
        }
        if (error == 0 && !moveFile(temporaries[n], targets[n], kMoveInPlace)) {
            error = ::GetLastError();
            if (!backups[n].empty()) {
                moveFile(backups[n], targets[n], kMoveInPlace);
                backups[n].clear();
            }
        }
        if (error != 0) {
            undo(n);
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    removeAll(backups);
    return std::nullopt;
}

}  // namespace capture
