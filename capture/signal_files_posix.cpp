#include "capture/signal_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace capture {

namespace {

std::string failure(std::string_view name, int error) {
    std::string message(kSaveFailedPrefix);
    message.append(name).append(": ").append(std::strerror(error));
    return message;
}

// A name no other save, in this process or another, is using right now.
std::filesystem::path temporaryPathFor(const std::filesystem::path& directory,
                                       std::string_view name) {
    static std::atomic<unsigned> counter{0};
    std::string temp = ".";
    temp.append(name).append(".").append(std::to_string(::getpid()));
    temp.append("-").append(std::to_string(counter.fetch_add(1))).append(".tmp");
    return directory / temp;
}

// Writes all of `bytes` to a new file at `path` and flushes it to disk.
// Returns 0 or the errno of the first failure; the file stays on failure.
int writeWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL: never write through a file or link someone else put there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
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

void removeAll(const std::array<std::filesystem::path, 4>& paths) {
    for (const auto& p : paths) {
        if (!p.empty()) ::unlink(p.c_str());
    }
}

void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // best effort: the files themselves are already on disk
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<std::string> WriteSignalFiles(const std::filesystem::path& directory,
                                            const SignalContents& contents) {
    std::array<std::filesystem::path, 4> temporaries;
    for (std::size_t n = 0; n < contents.size(); ++n) {
        temporaries[n] = temporaryPathFor(directory, kSignalFileNames[n]);
        if (const int error = writeWholeFile(temporaries[n], contents[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    for (std::size_t n = 0; n < contents.size(); ++n) {
        if (const int error = obstacleAt(directory / kSignalFileNames[n])) {
            removeAll(temporaries);
            return failure(kSignalFileNames[n], error);
        }
    }
    for (std::size_t n = 0; n < contents.size(); ++n) {
        if (::rename(temporaries[n].c_str(), (directory / kSignalFileNames[n]).c_str()) != 0) {
            // Only a change made between the check above and here gets us here.
            const int error = errno;
            for (std::size_t rest = n; rest < temporaries.size(); ++rest) {
                ::unlink(temporaries[rest].c_str());
            }
            return failure(kSignalFileNames[n], error);
        }
    }
    syncDirectory(directory);
    return std::nullopt;
}

}  // namespace capture
