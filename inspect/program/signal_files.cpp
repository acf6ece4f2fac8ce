#include "inspect/program/signal_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "inspect/reading/file_order.h"

namespace inspect {
namespace fs = std::filesystem;

namespace {

std::variant<std::vector<std::uint8_t>, InputError> readFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return InputError{path.string() + ": no such file"};
    if (fs::is_directory(status))
        return InputError{path.string() + ": a folder, where a signal file was expected"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return InputError{path.string() + ": cannot be read (" + std::strerror(errno) + ")"};
    std::vector<std::uint8_t> bytes;
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.insert(bytes.end(), block, block + in.gcount());
        if (bytes.size() > kMaxSamples) break;  // enough to say it is too long
    }
    if (in.bad()) return InputError{path.string() + ": a read failed"};
    // Read no further than enough to know it is too long; said with its
    // whole length, as the file manager shows it.
    if (bytes.size() > kMaxSamples) {
        std::error_code sizeError;
        const auto size = fs::file_size(path, sizeError);
        return InputError{TooLongError(path.string(), sizeError ? bytes.size() : size)};
    }
    return bytes;
}

}  // namespace

std::variant<SignalSet, InputError> LoadSignalSet(const std::vector<fs::path>& args) {
    std::array<fs::path, kChannels> paths;
    if (args.empty()) return InputError{"no input: give a folder or the four sinyalN.dat files"};
    std::error_code ec;
    if (args.size() == 1 && fs::is_directory(args[0], ec)) {
        for (int c = 0; c < kChannels; ++c)
            paths[c] = args[0] / ("sinyal" + std::to_string(c) + ".dat");
    } else if (args.size() == kChannels) {
        std::vector<std::string> names;
        for (const auto& a : args) names.push_back(a.filename().string());
        const auto order = ChannelOrder(names);
        for (int c = 0; c < kChannels; ++c) paths[c] = args[order[c]];
    } else {
        return InputError{"give one folder or exactly four files (" + std::to_string(args.size()) +
                          " given)"};
    }
    std::array<std::vector<std::uint8_t>, kChannels> bytes;
    std::array<std::span<const std::uint8_t>, kChannels> spans;
    std::array<std::string, kChannels> names;
    for (int c = 0; c < kChannels; ++c) {
        auto r = readFile(paths[c]);
        if (auto* e = std::get_if<InputError>(&r)) return *e;
        bytes[c] = std::move(std::get<std::vector<std::uint8_t>>(r));
        spans[c] = bytes[c];
        names[c] = paths[c].string();
    }
    return ReadSignalSet(spans, names);
}

}  // namespace inspect
