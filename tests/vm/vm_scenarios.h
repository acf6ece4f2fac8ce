#pragma once
// The scenarios the shipped recorder runs on a real kernel's HID stack: a
// virtual machine whose USB gadgets (dummy_hcd, configfs, f_hid) play
// caller-ID boxes to the kernel's usbhid and hidraw, and through them to
// Debian's hidapi. One table for both sides: the feeder inside the machine
// (gadget/) acts the rows out, and the test on the host (vm_test.cpp) checks
// what each row left behind against the recorder model.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vmtest {

// A caller-ID box as a USB gadget presents it. The defaults are the
// supported device with numbered reports of 64 data bytes.
struct Box {
    std::string name;  // in logs and result file names; one of its kind in a row
    std::string product;
    std::string manufacturer;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int reportId = 1;               // 0: reports without an ID byte
    std::size_t reportLength = 65;  // as the link counts it: an ID byte included, also without one
    std::uint32_t seed = 1;         // the synthetic signal of channels 2 and 3
    double rate = 450;              // reports a second, as the device sends them
    int udc = 0;                    // plugged into dummy_udc.<udc>
    bool readable = true;           // its hidraw node opened to all, as the udev rule does
    // The report descriptor it presents; empty: the simulator's for its
    // reports (tools/hidsim/descriptor.h).
    std::vector<std::uint8_t> descriptor;
};

// The descriptor the box presents.
std::vector<std::uint8_t> descriptorOf(const Box& box);

// The data bytes a box sends in each report (after the ID byte, if any).
inline std::size_t dataLength(const Box& box) { return box.reportLength - 1; }

enum class Act {
    StartRecorder,     // and wait for its first trace line
    StartRecorderNow,  // without waiting: the next step follows at once
    Plug,              // the box's gadget bound to its UDC; waits for its hidraw node
    Grant,             // the box's hidraw node opened to all, as applying the udev rule does
    Stream,            // waits for the recorder's first read, then sends `count` more numbered
                       // reports and waits until the host has taken them all
    StreamOn,          // as Stream, but the numbered reports go on until the box is unplugged
                       // or the recorder has ended
    Unplug,            // the gadget unbound; waits for its hidraw node to go
    AwaitSave,         // waits for the next save and keeps a copy of the four files
    AwaitLine,         // waits for a line of the recorder's standard error containing `text`
    AwaitOpens,        // waits until the recorder has opened the box's node `count` more times
    Pause,             // SIGSTOP to the recorder: every thread of it stops
    Resume,            // SIGCONT
    Terminate,         // SIGTERM to the recorder
    AwaitExit,         // waits for the recorder to end and keeps its exit status
};

struct Action {
    Act act;
    int box = -1;  // index into Scenario::boxes
    long count = 0;
    std::string text;
};

// What the host expects of one save: the numbered reports of a box's
// connection (numbered from 1 in plug order), after the priming reports the
// box sent before the recorder's first read. `reports` 0: as many as the
// recorder read before it ended (a close while streaming).
struct ExpectedSave {
    int box = 0;
    int connection = 1;
    long reports = 0;
};

struct Scenario {
    std::string name;
    // The recorder runs as an unprivileged user (uid and gid 1000) instead of root.
    bool otherUser = false;
    std::vector<Box> boxes;
    std::vector<Action> actions;
    std::vector<ExpectedSave> saves;
    // Lines of the recorder's standard error that must appear exactly once;
    // "{node:N}" stands for box N's hidraw node. Any other line that is not
    // the trace is a failure.
    std::vector<std::string> lines;
};

const std::vector<Scenario>& scenarios();

// The row of that name, or nullptr.
const Scenario* findScenario(const std::string& name);

}  // namespace vmtest
