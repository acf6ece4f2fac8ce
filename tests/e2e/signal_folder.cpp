#include "signal_folder.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "recorder_run.h"
#include "sim_log.h"

namespace e2e {

namespace {
const char* const kNames[4] = {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"};
}  // namespace

FolderFiles readSignalFiles(const std::filesystem::path& folder) {
    FolderFiles held;
    for (int n = 0; n < 4; ++n) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(folder / kNames[n], error)) continue;
        const std::string text = readFile(folder / kNames[n]);
        held[n] = std::vector<std::uint8_t>(text.begin(), text.end());
    }
    return held;
}

std::optional<pid_t> temporaryFileOwner(const std::string& name) {
    for (const char* signal : kNames) {
        const std::string prefix = std::string(".") + signal + ".";
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const auto dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.size() < 4 ||
            rest.substr(rest.size() - 4) != ".tmp")
            return std::nullopt;
        const std::string pid = rest.substr(0, dash);
        const std::string counter = rest.substr(dash + 1, rest.size() - 4 - dash - 1);
        const auto digits = [](const std::string& s) {
            return !s.empty() &&
                   std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
        };
        if (!digits(pid) || !digits(counter) || pid.size() > 9) return std::nullopt;
        return static_cast<pid_t>(std::stol(pid));
    }
    return std::nullopt;
}

std::map<std::string, pid_t> temporaryFiles(const std::filesystem::path& folder) {
    std::map<std::string, pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (const auto owner = temporaryFileOwner(name)) found[name] = *owner;
    }
    return found;
}

FolderFiles asFolderFiles(const reference::SignalFiles& files) {
    FolderFiles state;
    for (int n = 0; n < 4; ++n) state[n] = files[n];
    return state;
}

SaveMatch matchSaves(const FolderFiles& held, const std::vector<FolderFiles>& states) {
    SaveMatch match;
    for (std::size_t k = states.size(); k-- > 0;) {
        if (held == states[k]) {
            match.whole = true;
            match.state = k;
            return match;
        }
    }
    // The moves go in file order: a crash between two leaves the first
    // ones new and the others as they were.
    for (std::size_t k = 0; k + 1 < states.size(); ++k) {
        for (std::size_t split = 1; split < 4; ++split) {
            bool fits = true;
            for (std::size_t n = 0; n < 4 && fits; ++n)
                fits = held[n] == (n < split ? states[k + 1][n] : states[k][n]);
            if (fits) {
                match.mixed = true;
                match.state = k;
                match.split = split;
                return match;
            }
        }
    }
    std::ostringstream s;
    s << "the files match none of the " << states.size()
      << " states the saves went through, nor a set cut between two of them; against the "
         "last one: "
      << describeFiles(held, states.back());
    match.mismatch = s.str();
    return match;
}

std::string describeFiles(const FolderFiles& held, const FolderFiles& expected) {
    std::ostringstream s;
    for (int n = 0; n < 4; ++n) {
        if (held[n] == expected[n]) continue;
        s << kNames[n] << ": ";
        if (!held[n]) {
            s << "absent";
        } else {
            s << held[n]->size() << " bytes";
        }
        s << " where ";
        if (!expected[n]) {
            s << "none";
        } else {
            s << expected[n]->size() << " bytes";
            if (held[n]) {
                const auto diff = std::mismatch(held[n]->begin(), held[n]->end(),
                                                expected[n]->begin(), expected[n]->end());
                if (diff.first != held[n]->end() && diff.second != expected[n]->end())
                    s << " (first difference at offset " << (diff.first - held[n]->begin()) << ")";
            }
        }
        s << " were expected; ";
    }
    return s.str();
}

std::map<std::string, std::string> offscreenEnvironment(const std::filesystem::path& dir) {
    auto env = recorderEnvironment(dir, "");
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["QT_QPA_PLATFORM"] = "offscreen";
    return env;
}

}  // namespace e2e
