// The simulated HID stack for Windows (tools/hidsim/hidstack) under the real,
// patched hidapi, linked the way the recorder links it: what hidapi makes of
// the stub hid.dll and cfgmgr32.dll and of the device server's pipes must be
// what it makes of a HID device on Windows, and the server's log must hold
// exactly what hidapi handed over. Then the recorder's own backend over it:
// the report layout from Windows' caps, and how it tells a refused open. The
// test runs from hidstack/, beside the stubs and the server, with
// WINEDLLOVERRIDES="hid,cfgmgr32=n,b".

#include <windows.h>

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/hidapi_backend.h"
#include "device/open_error.h"
#include "device/report_descriptor.h"
#include "tests/e2e/sim_log.h"
#include "tests/support/device_server_process.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path programFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

// A supported device, plugged in for good, unpaced, with the lines of `more`.
std::string device(const std::string& name, const std::string& id, int length,
                   const std::string& more = "", const std::string& plugs = "plug 0 -\n",
                   int rate = 0) {
    return "device " + name + "\npath \"sim/" + name + "\"\nidentity supported\nreport-id " + id +
           "\nreport-length " + std::to_string(length) + "\n" + plugs + "rate " +
           std::to_string(rate) + "\nsignal synthetic 5\n" + more + "\n";
}

std::string narrow(const wchar_t* text) {
    std::string s;
    for (; text && *text; ++text) s += *text < 128 ? static_cast<char>(*text) : '?';
    return s;
}

struct CloseDevice {
    void operator()(hid_device* device) const { hid_close(device); }
};
using Device = std::unique_ptr<hid_device, CloseDevice>;

// Polls until the condition holds; false when the time is up.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        Sleep(10);
    }
    return true;
}

class HidStack : public testing::Test {
  protected:
    void start(const std::string& scenario) {
        fs::create_directories(log());
        std::ofstream(m_scratch.path() / "scenario") << scenario;
        m_server.emplace(programFolder() / "hidsim-server.exe", m_scratch.path() / "scenario",
                         log());
        ASSERT_EQ(hid_init(), 0) << narrow(hid_error(nullptr));
        // As a program does first: the server's time starts with it.
        m_listedAtStart = listed();
    }

    void TearDown() override {
        hid_exit();
        m_server.reset();
    }

    // The interface path Windows gives a device of the scenario.
    std::string path(const std::string& name) const {
        return "\\\\.\\pipe\\" + m_server->pipePrefix() + "\\sim/" + name;
    }

    Device open(const std::string& name) {
        Device device(hid_open_path(path(name).c_str()));
        EXPECT_NE(device, nullptr) << narrow(hid_error(nullptr));
        return device;
    }

    std::vector<std::string> listed() {
        std::vector<std::string> paths;
        hid_device_info* list = hid_enumerate(0, 0);
        for (const hid_device_info* d = list; d; d = d->next) paths.emplace_back(d->path);
        hid_free_enumeration(list);
        return paths;
    }

    bool logSays(const std::string& text) const {
        return e2e::readFile(log() / "events.log").find(text) != std::string::npos;
    }
    bool waitForLog(const std::string& text) {
        return waitUntil([&] { return logSays(text); });
    }

    // The first event of that name; throws when there is none.
    e2e::SimEvent event(const std::string& name) const {
        for (const e2e::SimEvent& e : e2e::readSimEvents(log())) {
            if (e.name == name) return e;
        }
        throw std::runtime_error("no " + name + " in the log");
    }

    std::string connLog(int conn) const {
        return e2e::readFile(log() / ("conn-" + std::to_string(conn) + ".bin"));
    }

    fs::path log() const { return m_scratch.path() / "log"; }

    reference::ScratchFolder m_scratch{"hidstack"};
    std::optional<test_support::DeviceServerProcess> m_server;
    std::vector<std::string> m_listedAtStart;
};

TEST_F(HidStack, EnumeratesWhatIsPluggedInWithItsStrings) {
    start(
        "device numbered\npath \"sim/numbered\"\nproduct \"Ravdok - Caller ID Device\"\n"
        "manufacturer \"Ornivex\"\nserial \"A1\"\nvid 0x0403\npid 0xBC07\nreport-id 3\n"
        "report-length 65\nplug 0 -\nrate 0\nsignal synthetic 1\n\n"
        "device turkish\npath \"sim/turkish\"\nproduct \"Çağrı kutusu\"\n"
        "manufacturer \"\"\nvid 0x0403\npid 0xBC07\nreport-id none\nreport-length 33\n"
        "plug 0 -\nrate 0\nsignal synthetic 2\n\n" +
        device("later", "1", 65, "", "plug 100 -\n") +
        device("collections", "1", 65, "listed 2\npid 0xBC08\n"));
    EXPECT_TRUE(logSays("enumerate listed=4"));
    hid_device_info* list = hid_enumerate(0, 0);
    std::vector<const hid_device_info*> entries;
    for (const hid_device_info* d = list; d; d = d->next) entries.push_back(d);
    ASSERT_EQ(entries.size(), 4u) << "the device plugged in later is not there yet";

    EXPECT_EQ(entries[0]->path, path("numbered"));
    EXPECT_EQ(entries[0]->vendor_id, 0x0403);
    EXPECT_EQ(entries[0]->product_id, 0xBC07);
    EXPECT_EQ(entries[0]->release_number, 0x0100);
    EXPECT_STREQ(entries[0]->product_string, L"Ravdok - Caller ID Device");
    EXPECT_STREQ(entries[0]->manufacturer_string, L"Ornivex");
    EXPECT_STREQ(entries[0]->serial_number, L"A1");
    EXPECT_STREQ(entries[1]->product_string, L"\u00C7a\u011Fr\u0131 kutusu");
    EXPECT_STREQ(entries[1]->manufacturer_string, L"");
    EXPECT_STREQ(entries[1]->serial_number, L"");
    // Each top-level collection an interface of its own, told apart by its usage.
    EXPECT_EQ(entries[2]->path, path("collections") + "&col01");
    EXPECT_EQ(entries[3]->path, path("collections") + "&col02");
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k]->usage_page, 0xFF00) << k;
        EXPECT_EQ(entries[k]->usage, k == 3 ? 2 : 1) << k;
        // Found through the device's parent node, a USB device.
        EXPECT_EQ(entries[k]->bus_type, HID_API_BUS_USB) << k;
        EXPECT_EQ(entries[k]->interface_number, -1) << k;
    }
    hid_free_enumeration(list);

    hid_device_info* only = hid_enumerate(0x0403, 0xBC08);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(only->path, path("collections") + "&col01");
    hid_free_enumeration(only);

    EXPECT_FALSE(logSays(" open ")) << "looking at a device is no open";
}

// hidapi hands over a numbered device's report with its ID first, and an
// unnumbered device's without the 0 that Windows puts first; the log holds
// every report as the program's report handler gets it, ID (or 0) first.
struct ReadCase {
    const char* name;
    const char* id;
    int length;
    int rate;
    int handedOver;
};

class HidStackReads : public HidStack, public testing::WithParamInterface<ReadCase> {};

TEST_P(HidStackReads, HandOverEveryReportAsWindowsDoes) {
    const ReadCase& c = GetParam();
    start(device("box", c.id, c.length, "", "plug 0 -\n", c.rate));
    Device box = open("box");
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(waitForLog("open conn=1 device=box path=sim/box report-length=" +
                           std::to_string(c.length) + " report-id=" + c.id));

    std::string logged;  // what the log must hold
    for (int r = 0; r < 100; ++r) {
        unsigned char report[100] = {};
        ASSERT_EQ(hid_read_timeout(box.get(), report, sizeof report, 2000), c.handedOver)
            << "report " << r << ": " << narrow(hid_error(box.get()));
        if (c.handedOver < c.length) logged += '\0';
        logged.append(reinterpret_cast<const char*>(report), c.handedOver);
    }
    box.reset();
    // No read was pending at the close: the log holds the reports read, no more.
    ASSERT_TRUE(waitForLog("close conn=1 reports=100 "));
    EXPECT_TRUE(connLog(1) == logged) << "the reads differ from the log";
    if (std::string(c.id) != "none") {
        EXPECT_EQ(logged[0], static_cast<char>(std::stoi(c.id)));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, HidStackReads,
                         testing::Values(ReadCase{"Numbered65", "3", 65, 0, 65},
                                         ReadCase{"Unnumbered64", "none", 65, 0, 64},
                                         ReadCase{"Unnumbered32", "none", 33, 0, 32},
                                         ReadCase{"Numbered65At1000", "1", 65, 1000, 65}),
                         [](const auto& info) { return std::string(info.param.name); });

// hidapi keeps one overlapped read running between its calls: a report that
// read takes before hid_close is lost to the program but in the log. One at
// most, as the pipe holds none while nobody reads.
TEST_F(HidStack, AReadPendingAtTheCloseTakesOneReportMore) {
    start(device("box", "1", 65, "", "plug 0 -\n", 20));
    Device box = open("box");
    ASSERT_NE(box, nullptr);
    // Whatever is due is handed over; the read that finds nothing stays
    // pending in hidapi, and takes the next report when it comes.
    unsigned char report[65];
    std::size_t handed = 0;
    int got = 0;
    while ((got = hid_read_timeout(box.get(), report, sizeof report, 0)) == 65) ++handed;
    ASSERT_EQ(got, 0) << narrow(hid_error(box.get()));
    ASSERT_TRUE(waitUntil([&] { return connLog(1).size() == (handed + 1) * 65; }))
        << "the pending read did not take the next report";
    box.reset();
    ASSERT_TRUE(waitForLog("close conn=1 reports=" + std::to_string(handed + 1) + " "));
}

TEST_F(HidStack, AnUnplugFailsTheReadAndAReplugNeedsANewOpen) {
    start(device("box", "1", 65, "", "plug 0 2\nplug 3 -\n", 200));
    Device box = open("box");
    ASSERT_NE(box, nullptr);
    unsigned char report[65];
    int reads = 0;
    int got = 0;
    while ((got = hid_read_timeout(box.get(), report, sizeof report, 2000)) == 65) ++reads;
    ASSERT_EQ(got, -1) << "the read neither failed nor returned a report";
    EXPECT_STRNE(hid_error(box.get()), L"") << "no reason given";
    // Every report the device sent before its unplug was handed over.
    ASSERT_TRUE(waitForLog("read-fail conn=1 reason=unplugged"));
    EXPECT_EQ(event("read-fail").number("reports"), reads);
    EXPECT_EQ(connLog(1).size(), static_cast<std::size_t>(reads) * 65);
    EXPECT_EQ(hid_read_timeout(box.get(), report, sizeof report, 100), -1);
    EXPECT_EQ(listed(), std::vector<std::string>{});

    ASSERT_TRUE(waitUntil([&] { return listed().size() == 1; })) << "never plugged in again";
    EXPECT_EQ(hid_read_timeout(box.get(), report, sizeof report, 100), -1)
        << "the handle of the earlier plug works again";
    Device again = open("box");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(hid_read_timeout(again.get(), report, sizeof report, 2000), 65);
    EXPECT_TRUE(logSays("open conn=2 device=box"));
}

// hidapi's global error text after a failed open: the Windows error code in
// it is all the recorder goes by to tell a lack of rights from the rest.
TEST_F(HidStack, ARefusedOrMissingOpenSaysWhyInWindowsTerms) {
    start(device("box", "1", 65, "open-fail 2\n"));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(hid_open_path(path("box").c_str()), nullptr) << attempt;
        EXPECT_NE(narrow(hid_error(nullptr)).find("(0x00000005)"), std::string::npos)
            << narrow(hid_error(nullptr));
        EXPECT_TRUE(logSays("open-fail device=box path=sim/box attempt=" + std::to_string(attempt) +
                            " reason=permission"));
    }
    EXPECT_NE(open("box"), nullptr) << "the third open is let through";
    EXPECT_TRUE(logSays("open conn=1 device=box"));

    EXPECT_EQ(hid_open_path(path("nothing").c_str()), nullptr);
    EXPECT_NE(narrow(hid_error(nullptr)).find("(0x00000002)"), std::string::npos)
        << narrow(hid_error(nullptr));
}

TEST_F(HidStack, ReadsFailAfterTheInjectedCountOfEachConnection) {
    start(device("box", "none", 65, "read-fail-after 5\n"));
    for (int conn = 1; conn <= 2; ++conn) {
        Device box = open("box");
        ASSERT_NE(box, nullptr);
        unsigned char report[65];
        for (int r = 0; r < 5; ++r) {
            ASSERT_EQ(hid_read_timeout(box.get(), report, sizeof report, 2000), 64) << r;
        }
        EXPECT_EQ(hid_read_timeout(box.get(), report, sizeof report, 2000), -1);
        EXPECT_TRUE(
            waitForLog("read-fail conn=" + std::to_string(conn) + " reason=injected reports=5"));
    }
}

// The recorder's backend reads the layout of a device from Windows' caps
// (hidapi 0.13 gives no report descriptor): HidP_GetCaps' input report
// length and the report IDs of the value caps. A wrong numbering would
// shift every sample by a byte; a wrong length would cut reports short.
struct LayoutCase {
    const char* name;
    const char* id;
    int length;
    bool numbered;
    int handedOver;
};

class HidStackLayout : public HidStack, public testing::WithParamInterface<LayoutCase> {};

TEST_P(HidStackLayout, TheBackendReadsTheLayoutFromTheCaps) {
    const LayoutCase& c = GetParam();
    start(device("box", c.id, c.length));
    const std::unique_ptr<device::HidBackend> backend = device::MakeHidapiBackend();
    const std::vector<device::DeviceInfo> devices = backend->enumerate();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].path, path("box"));
    EXPECT_EQ(devices[0].product, "Ravdok - Caller ID Device");

    const std::unique_ptr<device::HidHandle> handle = backend->open(devices[0].path, true);
    const std::optional<device::ReportLayout> layout =
        device::parseReportDescriptor(handle->reportDescriptor());
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->numbered, c.numbered);
    EXPECT_EQ(layout->inputReportLength, static_cast<std::size_t>(c.length));
    std::vector<std::uint8_t> report(100);
    EXPECT_EQ(handle->read(report.data(), report.size(), 2000), c.handedOver);
}

INSTANTIATE_TEST_SUITE_P(Layouts, HidStackLayout,
                         testing::Values(LayoutCase{"Numbered65", "1", 65, true, 65},
                                         LayoutCase{"Unnumbered64", "none", 65, false, 64},
                                         LayoutCase{"Numbered33", "7", 33, true, 33}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenFailureCase {
    const char* name;
    const char* device;
    device::OpenError::Reason reason;
};

class HidStackOpenFailure : public HidStack, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(HidStackOpenFailure, TheBackendTellsALackOfRightsFromTheRest) {
    start(device("refusing", "1", 65, "open-fail always\n"));
    const std::unique_ptr<device::HidBackend> backend = device::MakeHidapiBackend();
    try {
        backend->open(path(GetParam().device), true);
        FAIL() << "opened " << GetParam().device;
    } catch (const device::OpenError& e) {
        EXPECT_EQ(e.reason(), GetParam().reason) << e.what();
        EXPECT_EQ(e.devicePath(), path(GetParam().device));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HidStackOpenFailure,
    testing::Values(OpenFailureCase{"Refused", "refusing",
                                    device::OpenError::Reason::PermissionDenied},
                    OpenFailureCase{"Missing", "missing", device::OpenError::Reason::Other}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
