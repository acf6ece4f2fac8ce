// The simulator's scenario parser on arbitrary text: it either describes a
// world that keeps the format's promises or throws ScenarioError naming a
// line. Any other exception, or a read outside its buffers, is a fault.
//
// Signal files are read from a scratch folder holding one small file; an
// input that could name a file outside it (an absolute path or "..") is
// skipped, so the target never reads the machine's files or devices.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "scenario.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::filesystem::path& scratch() {
    static std::filesystem::path folder;
    return folder;
}

void removeScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    scratch() = std::filesystem::temp_directory_path() /
                ("callerid-scenario-fuzz." + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch());
    std::ofstream(scratch() / "signal.bin", std::ios::binary) << "\x01\x02\x03\x04\x05";
    std::atexit(removeScratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find("\"/") != std::string::npos || text.find("..") != std::string::npos) return 0;

    std::istringstream in(text);
    hidsim::Scenario scenario;
    try {
        scenario = hidsim::parseScenario(in, scratch());
    } catch (const hidsim::ScenarioError& error) {
        FUZZ_CHECK(error.what()[0] != '\0', "an error without a message (line %d)", error.line());
        return 0;
    }

    std::set<std::string> paths;
    for (const hidsim::DeviceConfig& d : scenario.devices) {
        FUZZ_CHECK(!d.path.empty(), "device '%s' without a path", d.name.c_str());
        FUZZ_CHECK(paths.insert(d.path).second, "path '%s' twice", d.path.c_str());
        FUZZ_CHECK(d.reportLength >= 2 && d.reportLength <= 4096, "report length %zu",
                   d.reportLength);
        FUZZ_CHECK(d.reportId >= 0 && d.reportId <= 255, "report ID %d", d.reportId);
        FUZZ_CHECK(d.listed >= 1 && d.listed <= 8, "listed %d", d.listed);
        FUZZ_CHECK(!d.plugged.empty(), "device '%s' never plugged", d.name.c_str());
        double previousEnd = 0;
        for (const hidsim::PlugInterval& iv : d.plugged) {
            FUZZ_CHECK(iv.start >= previousEnd && iv.end > iv.start,
                       "plug interval [%g, %g) after one ending at %g", iv.start, iv.end,
                       previousEnd);
            previousEnd = iv.end;
        }
        FUZZ_CHECK(d.signal != hidsim::SignalKind::File || !d.signalBytes.empty(),
                   "device '%s' has an empty signal file", d.name.c_str());
    }
    return 0;
}
