#include "tests/vm/vm_scenarios.h"

#include <algorithm>
#include <sstream>

#include "descriptor.h"
#include "device/supported_device.h"
#include "trace_make.h"

namespace vmtest {
namespace {

namespace supported = device::supported;

Box callerIdBox(std::string name, int reportId, std::uint32_t seed, int udc = 0) {
    Box box;
    box.name = std::move(name);
    box.product = std::string(supported::kNames[0]);
    box.manufacturer = std::string(supported::kManufacturer);
    box.vendorId = supported::kVendorId;
    box.productId = supported::kProductId;
    box.reportId = reportId;
    box.seed = seed;
    box.udc = udc;
    return box;
}

Box veriviz(Box box) {
    box.product = std::string(supported::kNames[1]);
    return box;
}

Box unreadable(Box box) {
    box.readable = false;
    return box;
}

// Declares input reports of 4098 bytes, ID included: one more than the link takes.
Box tooLong(Box box) {
    box.reportLength = 4098;
    return box;
}

// A box unlike our model, as the recorder's device trace told it (the
// trace's own lines, shortened): usage page 0xff01, input report 2 of 64
// data bytes beside a feature report, 300 reports a second. The gadget
// plays the make the simulator reads from it (tools/hidsim/trace_make.h).
const char* const kBoxTrace =
    R"(callerid.device: 0.000 s: tracing the devices on the standard error, at most 1048576 bytes
callerid.device: 0.592 s: listed 1 HID interfaces
callerid.device: 0.592 s: seen "/dev/hidraw1" vid 0x0403 pid 0xbc07 usage-page 0xff01 manufacturer "Ornivex" product "Veriviz - Caller ID Device"
callerid.device: 0.592 s: verdict "/dev/hidraw1": a candidate: a supported model with the supported IDs
callerid.device: 0.593 s: chosen "/dev/hidraw1": opened to record
callerid.device: 0.594 s: descriptor "/dev/hidraw1": 31 bytes, read from the device through hidapi
callerid.device: 0.594 s: descriptor "/dev/hidraw1" hex: 06 01 ff 09 01 a1 01 85 02 09 02 15 00 26 ff 00 75 08 95 40 81 02 85 03 09 03 95 08 b1 02 c0
callerid.device: 0.594 s: declares "/dev/hidraw1": input report 2 of 65 bytes (an ID byte counted in each)
callerid.device: 0.594 s: link "/dev/hidraw1": reads 65-byte reports, numbered
callerid.device: 1.594 s: report 1 "/dev/hidraw1": id 2, 65 bytes
callerid.device: 1.594 s: rate "/dev/hidraw1": 300 reports/s, 65 bytes per report over 1.00 s
callerid.device: 2.594 s: rate "/dev/hidraw1": 299 reports/s, 65 bytes per report over 1.00 s
callerid.device: 3.594 s: rate "/dev/hidraw1": 301 reports/s, 65 bytes per report over 1.00 s
)";

Box fromTrace(std::string name, const char* trace, std::uint32_t seed) {
    std::istringstream in(trace);
    const hidsim::TraceMake make = hidsim::readTraceMake(in);
    Box box;
    box.name = std::move(name);
    box.product = make.product;
    box.manufacturer = make.manufacturer;
    box.vendorId = make.vendorId;
    box.productId = make.productId;
    box.reportId = make.reportId;
    box.reportLength = make.reportLength;
    box.rate = static_cast<double>(make.rate);
    box.descriptor = make.descriptor;
    box.seed = seed;
    return box;
}

Action act(Act what, int box = -1, long count = 0) { return Action{what, box, count, {}}; }
Action awaitLine(std::string text) { return Action{Act::AwaitLine, -1, 0, std::move(text)}; }

const std::string kAdvice =
    "The rule that allows it is installed as /usr/lib/udev/rules.d/70-callerid-recorder.rules; "
    "to apply it, run 'sudo udevadm control --reload' and 'sudo udevadm trigger "
    "--subsystem-match=hidraw'.";

std::vector<Scenario> makeScenarios() {
    std::vector<Scenario> rows;

    // The box is plugged in before the program starts, streams, and is
    // unplugged: the save has every report from the first one read to the
    // last one sent. Closing afterwards saves nothing more.
    rows.push_back(Scenario{
        "NumberedUnplugged",
        false,
        {callerIdBox("numbered", 1, 11)},
        {act(Act::Plug, 0), act(Act::StartRecorder), act(Act::Stream, 0, 1200), act(Act::Unplug, 0),
         act(Act::AwaitSave), act(Act::Terminate), act(Act::AwaitExit)},
        {{0, 1, 1200}},
        {}});

    // A numbered box streams and is unplugged; a box without report IDs is
    // plugged into the same port and streams: one save for each, the second
    // box's reports behind a 0 byte.
    rows.push_back(Scenario{
        "UnnumberedPluggedInItsPlace",
        false,
        {callerIdBox("numbered", 1, 21), callerIdBox("unnumbered", 0, 22)},
        {act(Act::StartRecorder), act(Act::Plug, 0), act(Act::Stream, 0, 700), act(Act::Unplug, 0),
         act(Act::AwaitSave), act(Act::Plug, 1), act(Act::Stream, 1, 700), act(Act::Unplug, 1),
         act(Act::AwaitSave), act(Act::Terminate), act(Act::AwaitExit)},
        {{0, 1, 700}, {1, 1, 700}},
        {}});

    // The box is unplugged while the recorder is stopped (SIGSTOP) with
    // reports it has not read yet in hidraw's queue: when it runs again it
    // still gets them, and saves them, before it learns of the unplug.
    rows.push_back(
        Scenario{"UnpluggedWithReportsQueued",
                 false,
                 {callerIdBox("numbered", 1, 61)},
                 {act(Act::StartRecorder), act(Act::Plug, 0), act(Act::Stream, 0, 300),
                  act(Act::Pause), act(Act::Stream, 0, 40), act(Act::Unplug, 0), act(Act::Resume),
                  act(Act::AwaitSave), act(Act::Terminate), act(Act::AwaitExit)},
                 {{0, 1, 340}},
                 {}});

    // The box is plugged in as the program starts and streams on while
    // SIGTERM closes the program: it saves what it read and exits with 0.
    rows.push_back(Scenario{
        "TerminatedWhileStreaming",
        false,
        {callerIdBox("numbered", 1, 31)},
        {act(Act::StartRecorderNow), act(Act::Plug, 0), act(Act::StreamOn, 0, 400),
         act(Act::Terminate), act(Act::AwaitSave), act(Act::AwaitExit), act(Act::Unplug, 0)},
        {{0, 1, 0}},
        {}});

    // Run as a user who may not open the first box's node (0600, root's),
    // the program says so once, with the udev advice, and records the
    // second box. It keeps trying the first, without a second message, and
    // records it once the rights arrive (the udev rule applied).
    rows.push_back(Scenario{
        "UnreadableBoxBesideReadable",
        true,
        {unreadable(callerIdBox("unreadable", 1, 41, 0)),
         veriviz(callerIdBox("readable", 1, 42, 1))},
        {act(Act::Plug, 0), act(Act::Plug, 1), act(Act::StartRecorder),
         awaitLine("permission denied"), act(Act::Stream, 1, 500), act(Act::Unplug, 1),
         act(Act::AwaitSave), act(Act::Grant, 0), act(Act::Stream, 0, 300), act(Act::Unplug, 0),
         act(Act::AwaitSave), act(Act::Terminate), act(Act::AwaitExit)},
        {{1, 1, 500}, {0, 1, 300}},
        {"callerid-recorder: cannot open \"" + std::string(supported::kNames[0]) +
         "\" at {node:0}: permission denied. " + kAdvice + " Retrying meanwhile."}});

    // A box whose report descriptor declares longer reports than the link
    // takes is refused with its message, once, although every pass tries it.
    rows.push_back(Scenario{
        "DescriptorTooLong",
        false,
        {tooLong(callerIdBox("too-long", 1, 51))},
        {act(Act::StartRecorder), act(Act::Plug, 0), awaitLine("4098 bytes"),
         act(Act::AwaitOpens, 0, 3), act(Act::Terminate), act(Act::AwaitExit), act(Act::Unplug, 0)},
        {},
        {"callerid-recorder: cannot open \"" + std::string(supported::kNames[0]) +
         "\" at {node:0}: the device declares input reports of 4098 bytes, more than the 4097 "
         "this link handles. Retrying meanwhile."}});

    // A box made from its device trace: the recorder sees through the
    // kernel what the trace told (the device trace of every row is checked
    // on the host), and records it.
    rows.push_back(Scenario{
        "BoxFromItsTrace",
        false,
        {fromTrace("traced", kBoxTrace, 71)},
        {act(Act::StartRecorder), act(Act::Plug, 0), act(Act::Stream, 0, 900), act(Act::Unplug, 0),
         act(Act::AwaitSave), act(Act::Terminate), act(Act::AwaitExit)},
        {{0, 1, 900}},
        {}});

    return rows;
}

}  // namespace

std::vector<std::uint8_t> descriptorOf(const Box& box) {
    if (!box.descriptor.empty()) return box.descriptor;
    return hidsim::reportDescriptor(box.reportId, box.reportLength);
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> rows = makeScenarios();
    return rows;
}

const Scenario* findScenario(const std::string& name) {
    const auto& rows = scenarios();
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const Scenario& s) { return s.name == name; });
    return it == rows.end() ? nullptr : &*it;
}

}  // namespace vmtest
