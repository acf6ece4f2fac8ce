#include "tests/vm/gadget/scenario_run.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/signal_files.h"
#include "tests/vm/gadget/event_loop.h"
#include "tests/vm/gadget/recorder_process.h"
#include "tests/vm/gadget/report_writer.h"
#include "tests/vm/gadget/usb_gadget.h"
#include "tests/vm/report_stamp.h"

namespace vmtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: the machine is emulated, and shares its host with other work.
constexpr auto kWaitLimit = 60s;
constexpr uid_t kOtherUser = 1000;

struct BoxState {
    const Box* box = nullptr;
    std::unique_ptr<UsbGadget> gadget;
    int connection = 0;
    fs::path node;
    int nodeWatch = -1;
    // Of the recorder (or anyone) on the current connection's node.
    long opens = 0;
    long reads = 0;
    std::unique_ptr<ReportWriter> writer;
};

class Run {
  public:
    Run(const Scenario& scenario, const RunPlaces& places);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void perform(const Action& action);
    void log(const std::string& line);

  private:
    void await(const std::string& what, const std::function<bool()>& done);
    void startRecorder(bool waitForTrace);
    void plug(BoxState& state);
    void grant(BoxState& state);
    void stream(BoxState& state, long count);
    void unplug(BoxState& state);
    void awaitSave();
    void awaitExit();
    void signalRecorder(int signo, const std::string& name);
    void onNodeEvent(BoxState& state, std::uint32_t mask);
    void readStandardError();
    std::optional<fs::path> findNode(const Box& box) const;
    void copySignalFiles(const fs::path& to) const;
    bool hasLine(const std::string& text) const;

    const Scenario& m_scenario;
    const RunPlaces m_places;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::ofstream m_log;
    EventLoop m_loop;
    std::vector<BoxState> m_boxes;
    std::unique_ptr<RecorderProcess> m_recorder;
    std::optional<int> m_exitStatus;
    std::string m_stderrText;
    std::size_t m_stderrRead = 0;
    int m_saves = 0;
    int m_savesKept = 0;
};

Run::Run(const Scenario& scenario, const RunPlaces& places)
    : m_scenario(scenario), m_places(places) {
    fs::create_directories(m_places.results);
    fs::create_directories(m_places.work);
    m_log.open(m_places.results / "runner.log");
    for (const Box& box : scenario.boxes) {
        BoxState state;
        state.box = &box;
        m_boxes.push_back(std::move(state));
    }
    m_loop.watch("/dev", IN_CREATE | IN_DELETE,
                 [this](std::uint32_t mask, const std::string& name) {
                     if (name.rfind("hidraw", 0) == 0)
                         log("/dev/" + name + ((mask & IN_CREATE) ? " appeared" : " went away"));
                 });
    m_loop.watch(m_places.work, IN_MOVED_TO, [this](std::uint32_t, const std::string& name) {
        // The four files are put in place in order: the last one ends a save.
        if (name != capture::kSignalFileNames[3]) return;
        ++m_saves;
        log("save " + std::to_string(m_saves) + " in place");
    });
}

Run::~Run() {
    m_recorder.reset();
    for (BoxState& state : m_boxes) {
        state.writer.reset();
        state.gadget.reset();
    }
}

void Run::log(const std::string& line) {
    char stamp[32];
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::snprintf(stamp, sizeof stamp, "%8.3f ", seconds);
    m_log << stamp << line << std::endl;
}

void Run::await(const std::string& what, const std::function<bool()>& done) {
    if (!m_loop.waitFor(done, kWaitLimit))
        throw std::runtime_error("no " + what + " within " + std::to_string(kWaitLimit.count()) +
                                 " s");
}

void Run::perform(const Action& action) {
    BoxState* state = action.box >= 0 ? &m_boxes.at(static_cast<std::size_t>(action.box)) : nullptr;
    switch (action.act) {
        case Act::StartRecorder:
        case Act::StartRecorderNow:
            startRecorder(action.act == Act::StartRecorder);
            break;
        case Act::Plug:
            plug(*state);
            break;
        case Act::Grant:
            grant(*state);
            break;
        case Act::Stream:
            stream(*state, action.count);
            break;
        case Act::StreamOn:
            stream(*state, action.count);
            state->writer->sendNumbered(-1);
            log(state->box->name + ": streaming on");
            break;
        case Act::Unplug:
            unplug(*state);
            break;
        case Act::AwaitSave:
            awaitSave();
            break;
        case Act::AwaitLine:
            await("line \"" + action.text + "\" from the recorder",
                  [&] { return hasLine(action.text); });
            log("the recorder wrote \"" + action.text + "\"");
            break;
        case Act::AwaitOpens: {
            const long before = state->opens;
            await(std::to_string(action.count) + " more opens of " + state->node.string(),
                  [&] { return state->opens >= before + action.count; });
            break;
        }
        case Act::Pause:
            signalRecorder(SIGSTOP, "SIGSTOP");
            break;
        case Act::Resume:
            signalRecorder(SIGCONT, "SIGCONT");
            break;
        case Act::Terminate:
            signalRecorder(SIGTERM, "SIGTERM");
            break;
        case Act::AwaitExit:
            awaitExit();
            break;
    }
}

void Run::startRecorder(bool waitForTrace) {
    const uid_t uid = m_scenario.otherUser ? kOtherUser : 0;
    const fs::path runtime = "/run/user/" + std::to_string(uid);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    if (::chown(runtime.c_str(), uid, uid) != 0 || ::chown(m_places.work.c_str(), uid, uid) != 0)
        throw std::runtime_error("cannot hand the recorder's folders to its user");
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + m_places.work.string(),
                                    "LANG=C.UTF-8",
                                    "XDG_RUNTIME_DIR=" + runtime.string(),
                                    "QT_QPA_PLATFORM=offscreen",
                                    "QT_LOGGING_RULES=callerid.lifecycle.info=true",
                                    "CALLERID_DEVICE_TRACE=1"};
    // A sanitizer build's options come from the machine's command line.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    const fs::path err = m_places.results / "recorder.stderr";
    m_recorder = std::make_unique<RecorderProcess>(m_places.recorder, m_places.work, uid, uid, env,
                                                   m_places.results / "recorder.stdout", err);
    log("recorder started as uid " + std::to_string(uid));
    m_loop.watch(err, IN_MODIFY,
                 [this](std::uint32_t, const std::string&) { readStandardError(); });
    const int exitFd = m_recorder->exitDescriptor();
    m_loop.watchDescriptor(exitFd, [this, exitFd] {
        m_loop.forgetDescriptor(exitFd);
        m_exitStatus = m_recorder->exitStatus();
        readStandardError();
        log("the recorder " + (m_exitStatus ? describeWaitStatus(*m_exitStatus) : "ended"));
    });
    if (waitForTrace) {
        await("trace line from the recorder", [this] { return hasLine("callerid.lifecycle:"); });
        log("the recorder traces");
    }
}

void Run::plug(BoxState& state) {
    const Box& box = *state.box;
    if (!state.gadget) {
        state.gadget = std::make_unique<UsbGadget>(m_places.configfs, "box-" + box.name, box);
    }
    ++state.connection;
    state.opens = 0;
    state.reads = 0;
    state.gadget->plug();
    log(box.name + ": plugged into dummy_udc." + std::to_string(box.udc));
    std::optional<fs::path> node;
    await("hidraw node for " + box.name, [&] { return (node = findNode(box)).has_value(); });
    state.node = *node;
    if (box.readable) grant(state);
    const std::string connection = box.name + "-" + std::to_string(state.connection);
    std::ofstream(m_places.results / (connection + ".node")) << node->string() << '\n';
    log(box.name + ": " + node->string());
    state.nodeWatch = m_loop.watch(
        *node, IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE,
        [this, &state](std::uint32_t mask, const std::string&) { onNodeEvent(state, mask); });
    if (dataLength(box) == kStampedDataLength) {
        state.writer = std::make_unique<ReportWriter>(
            box, state.connection, state.gadget->reportNode(),
            m_places.results / (connection + ".bin"), m_loop.waker());
    }
}

void Run::grant(BoxState& state) {
    // As the udev rule does for the user at the seat; otherwise root's alone.
    if (::chmod(state.node.c_str(), 0666) != 0)
        throw std::runtime_error("cannot open " + state.node.string() + " to all");
    log(state.box->name + ": " + state.node.string() + " open to all");
}

void Run::onNodeEvent(BoxState& state, std::uint32_t mask) {
    const std::string name = state.box->name + ": " + state.node.filename().string();
    if (mask & IN_OPEN) {
        ++state.opens;
        // usbhid polls the box from the first open on, but passes nothing
        // on for 50 ms; the event comes after that.
        const long priming = state.writer ? state.writer->primingTaken() : 0;
        log(name + " opened; " + std::to_string(priming) + " priming reports taken so far");
    }
    if (mask & IN_ACCESS) {
        if (state.reads++ == 0) {
            const long priming = state.writer ? state.writer->primingTaken() : 0;
            log(name + " read for the first time; " + std::to_string(priming) +
                " priming reports taken so far");
        }
    }
    if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) log(name + " closed");
}

void Run::stream(BoxState& state, long count) {
    if (!state.writer) throw std::runtime_error(state.box->name + " sends no reports");
    const std::string& name = state.box->name;
    const auto writerFailed = [&] {
        if (!state.writer->failure().empty()) throw std::runtime_error(state.writer->failure());
    };
    await("read of " + state.node.string() + " by the recorder (" + std::to_string(state.opens) +
              " opens so far)",
          [&] {
              writerFailed();
              return state.reads > 0;
          });
    const long total = state.writer->numberedTaken() + count;
    log(name + ": " + std::to_string(count) + " numbered reports from now on, after " +
        std::to_string(state.writer->primingTaken()) + " priming reports");
    state.writer->sendNumbered(total);
    await(std::to_string(count) + " numbered reports taken from " + name, [&] {
        writerFailed();
        return state.writer->numberedTaken() >= total;
    });
    log(name + ": " + std::to_string(total) + " numbered reports taken");
}

void Run::unplug(BoxState& state) {
    const Box& box = *state.box;
    if (state.writer) {
        state.writer->stop();
        const ReportWriter& writer = *state.writer;
        const std::string failure = writer.failure();
        log(box.name + ": stopped after " + std::to_string(writer.primingTaken()) +
            " priming and " + std::to_string(writer.numberedTaken()) + " numbered reports taken, " +
            std::to_string(writer.numberedWritten()) + " written" +
            (failure.empty() ? "" : "; " + failure));
        state.writer.reset();
        // The gadget gives up its last report when the host controller
        // takes it into usbhid's transfer, which the kernel hands to
        // hidraw a moment later; an unplug inside that moment drops it in
        // the kernel, before any reader could have it (seen under TCG on a
        // loaded machine). A box is pulled out seconds after its last
        // report, not within a millisecond of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    state.gadget->unplug();
    log(box.name + ": unplugged");
    await(state.node.string() + " to go", [&] { return !fs::exists(state.node); });
    m_loop.unwatch(state.nodeWatch);
    state.nodeWatch = -1;
    log(box.name + ": " + std::to_string(state.opens) + " opens and " +
        std::to_string(state.reads) + " reads on " + state.node.string());
}

void Run::awaitSave() {
    await("save", [this] { return m_saves > m_savesKept; });
    ++m_savesKept;
    copySignalFiles(m_places.results / ("save-" + std::to_string(m_savesKept)));
}

void Run::awaitExit() {
    if (!m_recorder) throw std::runtime_error("no recorder to wait for");
    await("end of the recorder", [this] { return m_exitStatus.has_value(); });
    std::ofstream(m_places.results / "exit-status") << describeWaitStatus(*m_exitStatus) << '\n';
    copySignalFiles(m_places.results / "final");
}

void Run::signalRecorder(int signo, const std::string& name) {
    if (!m_recorder) throw std::runtime_error("no recorder for " + name);
    log(name + " to the recorder");
    m_recorder->signal(signo);
}

void Run::readStandardError() {
    std::ifstream in(m_places.results / "recorder.stderr", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_stderrRead));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_stderrRead += more.size();
    m_stderrText += more;
}

bool Run::hasLine(const std::string& text) const {
    // Whole lines only: a line still being written does not count yet.
    const auto end = m_stderrText.rfind('\n');
    return end != std::string::npos && m_stderrText.substr(0, end).find(text) != std::string::npos;
}

std::optional<fs::path> Run::findNode(const Box& box) const {
    // /sys/class/hidraw/hidrawN leads to the device it belongs to, under the
    // dummy host controller of the box's UDC.
    const std::string controller = "/dummy_hcd." + std::to_string(box.udc) + "/";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", error)) {
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error || target.string().find(controller) == std::string::npos) continue;
        const fs::path node = fs::path("/dev") / entry.path().filename();
        if (fs::exists(node)) return node;
    }
    return std::nullopt;
}

void Run::copySignalFiles(const fs::path& to) const {
    fs::create_directories(to);
    for (const std::string_view name : capture::kSignalFileNames) {
        std::error_code error;
        fs::copy_file(m_places.work / name, to / name, fs::copy_options::overwrite_existing, error);
    }
}

}  // namespace

bool runScenario(const Scenario& scenario, const RunPlaces& places) {
    std::unique_ptr<Run> run;
    try {
        run = std::make_unique<Run>(scenario, places);
        for (const Action& action : scenario.actions) run->perform(action);
        run->log("done");
        return true;
    } catch (const std::exception& error) {
        if (run) {
            run->log(std::string("failed: ") + error.what());
        } else {
            std::ofstream(places.results / "runner.log") << "failed: " << error.what() << '\n';
        }
        return false;
    }
}

}  // namespace vmtest
