// The shipped recorder on a real kernel's HID stack: Debian's kernel booted
// in QEMU (TCG where there is no KVM) with an initramfs holding the
// recorder from this build, its libraries and Qt's offscreen plugin, and the
// gadget feeder, which plays caller-ID boxes through USB gadgets to usbhid
// and hidraw and so to Debian's hidapi, the sysfs report descriptor and
// everything else a user's recording goes through. One boot runs every row
// of the scenario table; the files come back on a second disk and are
// compared here byte for byte with the recorder model.
//
// KVM is used only where a probe boot proves it works (accelerator.h); the
// test's output says which accelerator ran and why. The machine is watched
// for progress: a guest whose console says nothing for a minute, or a QEMU
// that reports a KVM internal error, ends the test with the reason and the
// console's last lines within minutes, never at CTest's time limit.
//
// VM_SCENARIOS=a,b runs only those rows (tools/vm-test.sh); VM_RUN_DIR
// names another run folder (the tests of the watch itself). Without qemu,
// busybox, cpio or depmod the program exits with 77 (skipped) unless
// CALLERID_VM_REQUIRED=1 makes that a failure; everything else missing (the
// kernel cannot be fetched, the image cannot be made) is a failure. The
// machine's console log stays in the run folder (VM_RUN_DIR).

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/signal_files.h"
#include "progress_watch.h"
#include "recorder_run.h"
#include "sim_log.h"
#include "tests/vm/accelerator.h"
#include "tests/vm/save_check.h"
#include "tests/vm/vm_scenarios.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first download of the kernel takes a while; an emulated boot of every
// row a minute or two, more while the machine is loaded. The guest's
// console hears from it at least every ten seconds (init.sh), so a minute
// of silence is a guest that stopped.
constexpr auto kImageLimit = 600s;
constexpr auto kMachineLimit = 900s;
constexpr auto kGuestSilence = 60s;

std::optional<fs::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // depmod lives in sbin, which a user's PATH may lack.
    for (const char* dir : {"/usr/sbin", "/sbin"}) {
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string missingTools() {
    std::string missing;
    for (const char* tool : {"qemu-system-x86_64", "busybox", "cpio", "depmod"}) {
        if (!findProgram(tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    return missing;
}

std::vector<std::string> selectedNames() {
    std::vector<std::string> names;
    const char* list = std::getenv("VM_SCENARIOS");
    std::istringstream words(list ? list : "");
    std::string name;
    while (std::getline(words, name, ',')) {
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

bool selected(const Scenario& row) {
    const auto names = selectedNames();
    return names.empty() || std::find(names.begin(), names.end(), row.name) != names.end();
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The feeder's log without the times in front.
std::vector<std::string> feederSteps(const fs::path& log) {
    std::vector<std::string> steps;
    for (const std::string& line : splitLines(e2e::readFile(log))) {
        const auto time = line.find_first_not_of(' ');
        const auto space = line.find(' ', time);
        steps.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return steps;
}

// One boot for all the rows selected, made before the first row is checked.
class Machine {
  public:
    static Machine& get() {
        static Machine machine;
        return machine;
    }
    const std::string& failure() const { return m_failure; }
    fs::path results() const { return m_run / "results"; }
    fs::path console() const { return m_run / "console.log"; }

  private:
    Machine() : m_run(runFolder()) {
        try {
            boot();
        } catch (const std::exception& error) {
            m_failure = error.what();
        }
    }

    static fs::path runFolder() {
        const char* dir = std::getenv("VM_RUN_DIR");
        return dir && *dir ? fs::path(dir) : fs::path(VM_RUN_DIR);
    }

    void boot() {
        fs::remove_all(results());
        fs::remove(m_run / "results.img");
        fs::remove(console());
        fs::create_directories(results());
        const auto started = std::chrono::steady_clock::now();
        makeImage();
        m_accelerator = ChooseAccelerator(*findProgram("qemu-system-x86_64"), m_run / "probe");
        std::cout << "virtual machine: " << m_accelerator.name << ", as " << m_accelerator.reason
                  << std::endl;
        const auto imageMade = std::chrono::steady_clock::now();
        runMachine();
        const auto ended = std::chrono::steady_clock::now();
        unpackResults();
        const auto seconds = [](auto from, auto to) {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
        };
        std::cout << "virtual machine: image " << seconds(started, imageMade) << " s, run "
                  << seconds(imageMade, ended) << " s; console log " << console() << std::endl;
    }

    void makeImage() {
        e2e::Process maker({"/bin/bash", VM_IMAGE_SCRIPT, VM_KERNEL_CACHE, image().string(),
                            VM_RECORDER, VM_FEEDER, VM_OFFSCREEN_PLUGIN, VM_UDEV_RULE, VM_INIT},
                           e2e::currentEnvironment(), m_run, m_run / "image.out",
                           m_run / "image.err");
        const auto made = e2e::WatchUntilExit(maker, {.what = "the image maker",
                                                      .progress = {m_run / "image.err"},
                                                      .scanned = {},
                                                      .fatal = {},
                                                      .quiet = kImageLimit,
                                                      .limit = kImageLimit,
                                                      .lastLines = 15});
        if (!made.ended()) throw std::runtime_error(made.failure);
        if (*made.status != 0)
            throw std::runtime_error("the machine's image could not be made: " +
                                     e2e::LastLines(m_run / "image.err", 15));
    }

    void runMachine() {
        // The results come back as a tar on a disk of their own.
        fs::resize_file(createEmpty(m_run / "results.img"), 64 << 20);
        e2e::Process machine(qemuCommand(), e2e::currentEnvironment(), m_run, m_run / "qemu.out",
                             m_run / "qemu.err");
        const auto ran = e2e::WatchUntilExit(
            machine, {.what = "the virtual machine (" + m_accelerator.name + ")",
                      .progress = {console(), m_run / "qemu.err"},
                      .scanned = {m_run / "qemu.err"},
                      .fatal = {"KVM internal error"},
                      .quiet = kGuestSilence,
                      .limit = kMachineLimit,
                      .lastLines = 30});
        if (!ran.ended()) throw std::runtime_error(ran.failure);
    }

    std::vector<std::string> qemuCommand() const {
        std::string kernelCommand = "console=ttyS0 quiet panic=-1";
        std::string names;
        for (const auto& name : selectedNames()) names += (names.empty() ? "" : ",") + name;
        if (!names.empty()) kernelCommand += " vm.scenarios=" + names;
        // Qt's and the system libraries' leaks are the end-to-end tests' business.
        if (std::string(VM_SANITIZER) == "address") kernelCommand += " ASAN_OPTIONS=detect_leaks=0";

        std::vector<std::string> command = {findProgram("qemu-system-x86_64")->string(),
                                            "-nodefaults", "-no-user-config", "-no-reboot"};
        const auto add = [&](std::initializer_list<std::string> words) {
            command.insert(command.end(), words);
        };
        // The initramfs (about 90 MB) is unpacked into memory beside the
        // recorder; a sanitizer build of it needs more than the 384 MB that do otherwise.
        add({"-accel", m_accelerator.name, "-m", "768", "-display", "none"});
        add({"-kernel", (image() / "kernel").string(), "-initrd",
             (image() / "initramfs.cpio").string(), "-append", kernelCommand});
        add({"-serial", "file:" + console().string()});
        add({"-drive", "file=" + (m_run / "results.img").string() + ",format=raw,if=virtio"});
        return command;
    }

    void unpackResults() {
        e2e::Process untar({findProgram("tar")->string(), "-x", "-f",
                            (m_run / "results.img").string(), "-C", results().string()},
                           e2e::currentEnvironment(), m_run, m_run / "tar.out", m_run / "tar.err");
        const auto unpacked = untar.waitExit(60s);
        if (!unpacked || *unpacked != 0) {
            throw std::runtime_error("the machine left no results (" +
                                     e2e::readFile(m_run / "tar.err") + "); its console:\n" +
                                     e2e::LastLines(console(), 30));
        }
    }

    fs::path image() const { return m_run / "image"; }

    static fs::path createEmpty(const fs::path& file) {
        std::ofstream(file, std::ios::binary | std::ios::trunc);
        return file;
    }

    fs::path m_run;
    Accelerator m_accelerator;
    std::string m_failure;
};

// "{node:N}" in an expected line becomes box N's hidraw node on its first connection.
std::string expand(std::string line, const Scenario& row, const fs::path& dir) {
    for (std::size_t box = 0; box < row.boxes.size(); ++box) {
        const std::string mark = "{node:" + std::to_string(box) + "}";
        const auto at = line.find(mark);
        if (at == std::string::npos) continue;
        std::string node = e2e::readFile(dir / (row.boxes[box].name + "-1.node"));
        if (!node.empty() && node.back() == '\n') node.pop_back();
        line.replace(at, mark.size(), node);
    }
    return line;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(digits);
    }
    return text;
}

// The device trace's lines about one box's node, as the recorder wrote
// them through the kernel: its choice, the descriptor the kernel holds,
// the first report's ID and length, the rate and the close. Empty when all
// is there, else what is missing.
std::string traceProblems(const std::string& trace, const Box& box, const std::string& node) {
    const std::string quoted = "\"" + node + "\"";
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(trace)) {
        if (line.rfind("callerid.device: ", 0) == 0 && line.find(quoted) != std::string::npos)
            lines.push_back(line);
    }
    const auto has = [&](const std::string& text, bool atEnd = false) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return atEnd ? line.ends_with(text) : line.find(text) != std::string::npos;
        });
    };
    const std::size_t read = box.reportId != 0 ? box.reportLength : box.reportLength - 1;
    const std::string first =
        box.reportId != 0 ? "id " + std::to_string(box.reportId) + ", " + std::to_string(read)
                          : "no id, " + std::to_string(read);
    std::string problems;
    const auto need = [&](bool there, const std::string& what) {
        if (!there) problems += "no " + what + "; ";
    };
    need(has("chosen " + quoted + ": opened to record"), "choice");
    need(has("descriptor " + quoted + " hex: " + hexBytes(descriptorOf(box)), true),
         "descriptor as the box presents it");
    need(has("report 1 " + quoted + ": " + first + " bytes", true), "first report as " + first);
    need(has(" reports/s, " + std::to_string(read) + " bytes per report"), "rate line");
    need(has("closed " + quoted + " after "), "close");
    return problems;
}

}  // namespace

// A row by its name in the test's messages.
void PrintTo(const Scenario& row, std::ostream* out) { *out << row.name; }

namespace {

class VmScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(VmScenarioTest, FilesAndMessagesAsTheModelSays) {
    const Scenario& row = GetParam();
    if (!selected(row)) GTEST_SKIP() << "not named in VM_SCENARIOS";
    const Machine& machine = Machine::get();
    ASSERT_EQ(machine.failure(), "");
    const fs::path dir = machine.results() / row.name;
    const std::string log = e2e::readFile(dir / "runner.log");
    ASSERT_FALSE(log.empty()) << "the feeder did not run this row; console log "
                              << machine.console() << ":\n"
                              << e2e::LastLines(machine.console(), 30);
    const std::vector<std::string> steps = feederSteps(dir / "runner.log");
    ASSERT_EQ(steps.back(), "done") << "the row was not acted out; its log (" << dir / "runner.log"
                                    << "):\n"
                                    << log << "\nthe recorder's standard error:\n"
                                    << e2e::readFile(dir / "recorder.stderr");

    // Every save the row expects, and no other.
    for (std::size_t k = 0; k < row.saves.size(); ++k) {
        const ExpectedSave& expected = row.saves[k];
        const Box& box = row.boxes[static_cast<std::size_t>(expected.box)];
        const std::string connection = box.name + "-" + std::to_string(expected.connection);
        const SaveVerdict verdict =
            checkSave(dir / ("save-" + std::to_string(k + 1)), dir / (connection + ".bin"),
                      box.reportLength, expected.reports);
        std::cout << row.name << " save " << k + 1 << " (" << connection << "): " << verdict.summary
                  << std::endl;
        EXPECT_EQ(verdict.problem, "") << "save " << k + 1 << " of " << connection;
    }
    // The device trace names each box recorded, through the kernel.
    const std::string trace = e2e::readFile(dir / "recorder.stderr");
    for (const ExpectedSave& expected : row.saves) {
        const Box& box = row.boxes[static_cast<std::size_t>(expected.box)];
        std::string node =
            e2e::readFile(dir / (box.name + "-" + std::to_string(expected.connection) + ".node"));
        if (!node.empty() && node.back() == '\n') node.pop_back();
        EXPECT_EQ(traceProblems(trace, box, node), "") << box.name << " at " << node << ":\n"
                                                       << trace;
    }
    const auto saves = std::count_if(steps.begin(), steps.end(), [](const std::string& step) {
        return step.rfind("save ", 0) == 0 && step.ends_with(" in place");
    });
    EXPECT_EQ(static_cast<std::size_t>(saves), row.saves.size()) << log;
    // Closing after the last save finds nothing more to save.
    const fs::path last =
        row.saves.empty() ? dir / "no-save" : dir / ("save-" + std::to_string(row.saves.size()));
    for (const std::string_view name : capture::kSignalFileNames) {
        EXPECT_EQ(fs::exists(dir / "final" / name), fs::exists(last / name)) << name;
        EXPECT_EQ(e2e::readFile(dir / "final" / name), e2e::readFile(last / name)) << name;
    }

    EXPECT_EQ(e2e::readFile(dir / "exit-status"), "exited 0\n");

    // The recorder's own lines: those expected, once each, and no other.
    const auto stderrLines = splitLines(e2e::readFile(dir / "recorder.stderr"));
    std::multiset<std::string> own;
    for (const auto& line : stderrLines) {
        if (line.rfind("callerid-recorder:", 0) == 0) own.insert(line);
    }
    for (const std::string& pattern : row.lines) {
        const std::string line = expand(pattern, row, dir);
        EXPECT_EQ(own.count(line), 1u) << "expected once: " << line;
        own.erase(line);
    }
    for (const auto& line : own) ADD_FAILURE() << "unexpected: " << line;
}

INSTANTIATE_TEST_SUITE_P(Vm, VmScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vmtest

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::string missing = vmtest::missingTools();
    if (!missing.empty()) {
        const char* required = std::getenv("CALLERID_VM_REQUIRED");
        std::cerr << "vm_test: " << missing << " missing; scripts/install-deps.sh installs them"
                  << std::endl;
        // 77: skipped, as CTest is told (SKIP_RETURN_CODE).
        return required && std::string(required) == "1" ? 1 : 77;
    }
    return RUN_ALL_TESTS();
}
