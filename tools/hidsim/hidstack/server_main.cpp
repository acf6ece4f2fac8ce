// hidsim-server: serves the devices of HIDSIM_SCENARIO as Windows HID
// devices for the stub hid.dll and cfgmgr32.dll, on the pipes named by
// HIDSIM_PIPE, logging into HIDSIM_LOG_DIR (README.md, "On Windows"). Says
// "hidsim-server: ready at <control pipe>" on its standard output once the
// stubs may ask, and runs until a "quit" arrives on its control pipe. A missing or malformed
// scenario ends it at once with status 2 and one line on the standard
// error, as the other builds of the simulator do.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "device_server.h"
#include "scenario.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "hidsim: %s\n", message.c_str());
    std::exit(2);
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main() {
    const std::string scenarioFile = variable("HIDSIM_SCENARIO");
    const std::string prefix = variable("HIDSIM_PIPE");
    if (scenarioFile.empty()) fail("HIDSIM_SCENARIO is not set: it must name the scenario file");
    if (prefix.empty()) fail("HIDSIM_PIPE is not set: it must name the server's pipes");
    hidsim::Scenario scenario;
    try {
        scenario = hidsim::loadScenario(scenarioFile);
    } catch (const hidsim::ScenarioError& error) {
        fail(scenarioFile + ":" + std::to_string(error.line()) + ": " + error.what());
    }
    try {
        hidsim::hidstack::DeviceServer server(std::move(scenario), prefix,
                                              variable("HIDSIM_LOG_DIR"));
        // For a script that starts programs over it: they may ask from now on.
        std::printf("hidsim-server: ready at \\\\.\\pipe\\%s\n", prefix.c_str());
        std::fflush(stdout);
        server.run();
    } catch (const std::runtime_error& error) {
        fail(error.what());
    }
    return 0;
}
