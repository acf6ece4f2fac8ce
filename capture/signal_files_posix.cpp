// The signal files on POSIX: temporary files, fsync, and renames that can be
// undone (Linux's RENAME_EXCHANGE) where the file system allows it.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "capture/file_step_hook.h"
#include "capture/signal_files.h"
#include "capture/temporary_names.h"

namespace capture {

namespace {

using detail::InjectedFailure;
using Paths = std::array<std::filesystem::path, 4>;

std::string failure(std::string_view name, int error) {
    std::string message(kSaveFailedPrefix);
    message.append(name).append(": ").append(SystemErrorText(error));
    return message;
}

// A name no other save, in this process or another, is using right now.
std::filesystem::path temporaryPathFor(const std::filesystem::path& directory,
                                       std::string_view name) {
    static std::atomic<unsigned> counter{0};
    return directory /
           TemporaryName(name, static_cast<unsigned long>(::getpid()), counter.fetch_add(1));
}

int writeAll(int fd, const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const int injected = InjectedFailure(FileStep::Write, path)) return injected;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int flush(int fd, const std::filesystem::path& path) {
    if (const int injected = InjectedFailure(FileStep::Flush, path)) return injected;
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Writes all of `bytes` to a new file at `path` and flushes it to disk.
// Returns 0 or the errno of the first failure; the file stays on failure.
int writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    if (const int injected = InjectedFailure(FileStep::Create, path)) return injected;
    // O_EXCL: never write through a file or link someone else put there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = writeAll(fd, path, bytes);
    if (error == 0) error = flush(fd, path);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// rename() cannot put a file over a directory; find that before any file is
// replaced, so that the set is not left half new.
int obstacleAt(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool standsAt(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

int exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// How a new file came to stand at its name, which decides how to undo it.
enum class Placed {
    Not,          // not yet
    Created,      // no file was there: undone by removing it
    Exchanged,    // swapped with the old file, now at the temporary name:
                  // undone by swapping back
    Overwritten,  // the file system cannot swap: the old file is gone
};

// Puts the temporary file at `target`, keeping the old file (if any) at the
// temporary name. Returns 0 or an errno.
int place(const std::filesystem::path& temporary, const std::filesystem::path& target,
          Placed& placed) {
    if (const int injected = InjectedFailure(FileStep::Replace, target)) return injected;
    const bool replacing = standsAt(target);
    if (replacing) {
        const int error = exchange(temporary, target);
        if (error == 0) {
            placed = Placed::Exchanged;
            return 0;
        }
        // Only a file system (or kernel) that cannot swap gets the plain
        // rename; any other refusal, e.g. EPERM on another user's file in
        // a sticky folder, would refuse the rename too.
        if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return error;
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
    placed = replacing ? Placed::Overwritten : Placed::Created;
    return 0;
}

// Puts back what stood at the names before, newest first. What cannot be
// put back (an overwritten file) stays new.
void undo(const Paths& temporaries, const Paths& targets, const std::array<Placed, 4>& placed) {
    for (std::size_t n = placed.size(); n-- > 0;) {
        if (placed[n] == Placed::Not || placed[n] == Placed::Overwritten) continue;
        if (InjectedFailure(FileStep::Restore, targets[n]) != 0) continue;
        if (placed[n] == Placed::Exchanged) {
            exchange(temporaries[n], targets[n]);
        } else {
            ::unlink(targets[n].c_str());
        }
    }
}

void removeAll(const Paths& paths) {
    for (const auto& p : paths) {
        if (!p.empty()) ::unlink(p.c_str());
    }
}

bool processRuns(unsigned long processId) {
    const auto pid = static_cast<pid_t>(processId);
    if (pid <= 0 || static_cast<unsigned long>(pid) != processId) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Temporary files of a save that never finished (the process was killed or
// the machine went down). Those of a recorder still running are its own
// business; those of this process are left only by a crash.
void removeStaleTemporaries(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto owner = TemporaryNameOwner(it->path().filename().string());
        if (!owner) continue;
        if (*owner != static_cast<unsigned long>(::getpid()) && processRuns(*owner)) continue;
        if (it->is_directory(error)) continue;
        ::unlink(it->path().c_str());
    }
}

void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // best effort: the files themselves are already on disk
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::string SystemErrorText(int error) { return std::strerror(error); }

std::optional<std::string> WriteSignalFiles(const std::filesystem::path& directory,
                                            const SignalContents& contents) {
    removeStaleTemporaries(directory);
    Paths temporaries;
    Paths targets;
    for (std::size_t n = 0; n < contents.size(); ++n) {
        targets[n] = directory / kSignalFileNames[n];
        temporaries[n] = temporaryPathFor(directory, kSignalFileNames[n]);
        if (const int error = writeWholeFile(temporaries[n], contents[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    for (std::size_t n = 0; n < contents.size(); ++n) {
        if (const int error = obstacleAt(targets[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    std::array<Placed, 4> placed{};
    for (std::size_t n = 0; n < contents.size(); ++n) {
        if (const int error = place(temporaries[n], targets[n], placed[n])) {
            undo(temporaries, targets, placed);
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    // The exchanged temporaries now hold the old files.
    removeAll(temporaries);
    syncDirectory(directory);
    return std::nullopt;
}

}  // namespace capture
