#include "tests/vm/accelerator.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>

#include "progress_watch.h"
#include "sim_log.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// isa-debug-exit turns a byte written to its port into QEMU's exit status
// (byte * 2 + 1); the probe's byte is one QEMU never exits with otherwise.
constexpr std::uint8_t kProbeByte = 0x2A;
constexpr int kProbeStatus = kProbeByte * 2 + 1;
// The firmware and one sector: well under a second under KVM, a few
// seconds under TCG on a loaded machine.
constexpr auto kProbeLimit = 20s;

// A boot sector: write the probe's byte to port 0xf4, then halt for good.
void writeBootSector(const fs::path& file) {
    std::array<std::uint8_t, 512> sector{};
    const std::uint8_t code[] = {
        0xB0, kProbeByte,  // mov al, kProbeByte
        0xE6, 0xF4,        // out 0xf4, al
        0xFA,              // cli
        0xF4,              // hlt
        0xEB, 0xFD,        // jmp back to hlt
    };
    std::copy(std::begin(code), std::end(code), sector.begin());
    sector[510] = 0x55;
    sector[511] = 0xAA;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(sector.data()), sector.size());
}

}  // namespace

Accelerator ChooseAccelerator(const fs::path& qemu, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path sector = dir / "probe.img";
    writeBootSector(sector);
    e2e::Process probe(
        {qemu.string(), "-nodefaults", "-no-user-config", "-no-reboot", "-accel", "kvm", "-m", "16",
         "-display", "none", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x01", "-drive",
         "file=" + sector.string() + ",format=raw,if=ide"},
        e2e::currentEnvironment(), dir, dir / "probe.out", dir / "probe.err");
    e2e::Watch watch{.what = "the KVM probe",
                     .progress = {},
                     .scanned = {dir / "probe.err"},
                     .fatal = {"KVM internal error"},
                     .quiet = kProbeLimit,
                     .limit = kProbeLimit,
                     .lastLines = 5};
    const auto outcome = e2e::WatchUntilExit(probe, watch);
    if (outcome.ended() && WIFEXITED(*outcome.status) &&
        WEXITSTATUS(*outcome.status) == kProbeStatus)
        return {"kvm", "its probe booted"};
    std::string why;
    if (!outcome.ended()) {
        why = outcome.failure.substr(0, outcome.failure.find('\n'));
    } else {
        why = e2e::LastLines(dir / "probe.err", 1);
        if (why.empty()) why = "QEMU ended with wait status " + std::to_string(*outcome.status);
    }
    return {"tcg", "KVM failed its probe (" + why + ")"};
}

}  // namespace vmtest
