#include "progress_watch.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "sim_log.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::uintmax_t sizeOf(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : size;
}

// The first fatal line any scanned file carries, or "".
std::string fatalLine(const Watch& watch) {
    for (const auto& file : watch.scanned) {
        std::istringstream text(readFile(file));
        std::string line;
        while (std::getline(text, line))
            for (const auto& fatal : watch.fatal)
                if (line.find(fatal) != std::string::npos) return line;
    }
    return "";
}

std::string seconds(std::chrono::milliseconds d) {
    return std::to_string((d.count() + 500) / 1000) + " s";
}

std::string lastSeen(const Watch& watch) {
    std::string text;
    for (const auto& file : watch.progress) {
        const std::string tail = LastLines(file, watch.lastLines);
        text += "\nlast lines of " + file.filename().string() + ":" +
                (tail.empty() ? std::string(" (nothing)") : "\n" + tail);
    }
    return text;
}

}  // namespace

std::string LastLines(const fs::path& file, std::size_t lines) {
    const std::string text = readFile(file);
    std::size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (std::size_t n = 0; n < lines; ++n) {
        const auto newline = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
        if (newline == std::string::npos) return text;
        at = newline;
    }
    return text.substr(at + 1);
}

WatchOutcome WatchUntilExit(Process& process, const Watch& watch) {
    const auto started = Clock::now();
    auto lastProgress = started;
    std::vector<std::uintmax_t> sizes(watch.progress.size(), 0);
    for (;;) {
        if (const auto status = process.waitExit(std::chrono::milliseconds(100)))
            return {status, ""};
        const auto now = Clock::now();
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const auto size = sizeOf(watch.progress[i]);
            if (size != sizes[i]) sizes[i] = size, lastProgress = now;
        }
        std::string failure;
        if (const auto line = fatalLine(watch); !line.empty()) {
            failure = watch.what + " failed: " + line;
        } else if (now - lastProgress >= watch.quiet) {
            failure = watch.what + " made no progress for " + seconds(watch.quiet) +
                      " (nothing new in its output)";
        } else if (now - started >= watch.limit) {
            failure = watch.what + " was still running after " + seconds(watch.limit);
        }
        if (!failure.empty()) {
            process.stop(std::chrono::seconds(1));
            return {std::nullopt, failure + "; it was ended" + lastSeen(watch)};
        }
    }
}

}  // namespace e2e
