#include "capture/temporary_names.h"

#include <charconv>

#include "capture/signal_files.h"

namespace capture {
namespace {

// Takes a run of decimal digits from the front of `text` into `value`.
bool takeNumber(std::string_view& text, unsigned long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

std::string TemporaryName(std::string_view signalFileName, unsigned long processId,
                          unsigned counter) {
    std::string name = ".";
    name.append(signalFileName).append(".").append(std::to_string(processId));
    name.append("-").append(std::to_string(counter)).append(".tmp");
    return name;
}

std::optional<unsigned long> TemporaryNameOwner(std::string_view fileName) {
    for (std::string_view signalFile : kSignalFileNames) {
        std::string_view rest = fileName;
        unsigned long processId = 0;
        unsigned long counter = 0;
        if (takePrefix(rest, ".") && takePrefix(rest, signalFile) && takePrefix(rest, ".") &&
            takeNumber(rest, processId) && takePrefix(rest, "-") && takeNumber(rest, counter) &&
            rest == ".tmp") {
            return processId;
        }
    }
    return std::nullopt;
}

}  // namespace capture
