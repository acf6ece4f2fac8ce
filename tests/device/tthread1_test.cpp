#include "device/tthread1.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_hid_backend.h"
#include "tests/device/test_support.h"

namespace device {
namespace {

using namespace std::chrono_literals;
using test::callerId;
using test::kRavdok;
using test::kVeriviz;
using test::waitUntil;
using Device = FakeHidBackend::Device;

// A link with a watcher that is stepped by hand, counting saves (OnClose)
// and diagnostics lines.
struct Rig {
    Rig() {
        link.SetOnClose([this](TnrHid& com) {
            com.SetActive(false);
            ++saves;
        });
    }
    // Closed while the counters still exist.
    ~Rig() { watcher.ReleaseLink(); }

    std::vector<std::string> diagnostics() {
        std::lock_guard lock(mutex);
        return lines;
    }

    FakeHidBackend backend;
    TnrHid link{backend};
    std::atomic<int> saves{0};
    std::mutex mutex;  // guards lines
    std::vector<std::string> lines;
    TThread1 watcher{link, 500ms, [this](const std::string& line) {
                         std::lock_guard lock(mutex);
                         lines.push_back(line);
                     }};
};

struct Expect {
    bool active;
    int deviceIndex;
    int opens;        // successful opens so far
    int saves;        // OnClose calls so far
    int diagnostics;  // lines so far
};

struct Step {
    std::function<void(Rig&)> before;  // may be empty
    int passes;
    Expect expect;
};

// What follows "permission denied": the udev rule and its commands here; on
// Windows, which has no udev, what a user can do there.
void ExpectAdviceForThisPlatform(const std::string& line) {
#ifdef _WIN32
    EXPECT_NE(line.find("close any other caller-ID software"), std::string::npos) << line;
    EXPECT_EQ(line.find("udev"), std::string::npos) << line;
#else
    EXPECT_NE(line.find("70-callerid-recorder.rules"), std::string::npos) << line;
    EXPECT_NE(line.find("/etc/udev/rules.d"), std::string::npos) << line;
    EXPECT_NE(line.find("udevadm control --reload"), std::string::npos) << line;
#endif
}

struct Scenario {
    std::string name;
    std::vector<Device> devices;
    std::vector<Step> steps;
};

Device named(std::string path, std::string name, std::uint16_t vendorId = supported::kVendorId,
             std::uint16_t productId = supported::kProductId) {
    return callerId(std::move(path), std::move(name), vendorId, productId);
}

class WatcherScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(WatcherScenarioTest, Passes) {
    const Scenario& scenario = GetParam();
    Rig rig;
    for (const Device& d : scenario.devices) rig.backend.plug(d);
    int stepNumber = 0;
    for (const Step& step : scenario.steps) {
        SCOPED_TRACE("step " + std::to_string(++stepNumber));
        if (step.before) step.before(rig);
        for (int i = 0; i < step.passes; ++i) rig.watcher.Pass();
        const Expect& e = step.expect;
        EXPECT_EQ(rig.link.Active(), e.active);
        EXPECT_EQ(rig.link.DeviceIndex(), e.deviceIndex);
        EXPECT_EQ(rig.backend.opens(), e.opens);
        EXPECT_EQ(rig.saves, e.saves);
        EXPECT_EQ(static_cast<int>(rig.diagnostics().size()), e.diagnostics);
    }
}

// Waits for the reader to notice the unplugging and run the save.
void unplugAndWaitForSave(Rig& rig, const std::string& path) {
    const int before = rig.saves;
    rig.backend.sendReport(path, std::vector<std::uint8_t>(64, 1));
    rig.backend.unplug(path);
    ASSERT_TRUE(waitUntil([&] { return rig.saves == before + 1 && !rig.link.Active(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, WatcherScenarioTest,
    ::testing::Values(
        Scenario{
            "NoDeviceAtAll",
            {},
            {{[](Rig& rig) { EXPECT_EQ(rig.backend.enumerations(), 0); }, 3, {false, 0, 0, 0, 0}},
             // Every unhealthy pass refreshes the list.
             {[](Rig& rig) { EXPECT_EQ(rig.backend.enumerations(), 3); }, 0, {false, 0, 0, 0, 0}}}},
        Scenario{
            "UnplugAndReplug",
            {callerId("/dev/hidraw0")},
            {{{}, 1, {true, 0, 1, 0, 0}},
             {{}, 2, {true, 0, 1, 0, 0}},  // healthy: left alone
             // One save at the unplugging, by the reader.
             {[](Rig& rig) { unplugAndWaitForSave(rig, "/dev/hidraw0"); }, 2, {false, 0, 1, 1, 0}},
             // Open again on the first pass after it is listed.
             {[](Rig& rig) { rig.backend.plug(callerId("/dev/hidraw0")); },
              1,
              {true, 0, 2, 1, 0}}}},
        Scenario{"WrongProductIdNeverOpened",
                 {named("/dev/hidraw0", kRavdok, 0x0403, 0xBC08)},
                 {{{}, 3, {false, 0, 0, 0, 0}}}},
        Scenario{"NameDifferingInCaseOrSpacesRejected",
                 {named("/dev/hidraw0", "ravdok - caller id device"),
                  named("/dev/hidraw1", "Ravdok  - Caller ID Device"),
                  named("/dev/hidraw2", " Veriviz - Caller ID Device"),
                  named("/dev/hidraw3", "Veriviz - Caller ID Device "),
                  named("/dev/hidraw4", "RAVDOK - CALLER ID DEVICE")},
                 {{{}, 2, {false, 0, 0, 0, 0}}}},
        Scenario{
            "SupportedAtIndexTwoLeftAlone",
            {named("/dev/hidraw0", "Keyboard", 0x1234, 0x0001),
             named("/dev/hidraw1", "Mouse", 0x1234, 0x0002), callerId("/dev/hidraw2")},
            {{{}, 1, {true, 2, 1, 0, 0}},
             {[](Rig& rig) {
                  rig.backend.unplug("/dev/hidraw0");
                  rig.backend.plug(named("/dev/hidraw5", "Headset", 0x1234, 0x0003));
                  rig.backend.plug(callerId("/dev/hidraw6", kVeriviz));
              },
              3,
              {true, 2, 1, 0, 0}},
             // Healthy passes do not even refresh the list.
             {[](Rig& rig) { EXPECT_EQ(rig.backend.enumerations(), 1); }, 0, {true, 2, 1, 0, 0}}}},
        // Pass 1 opens entry 0, then entry 1 (accepted name, other IDs)
        // closes it with a save and becomes current. Pass 2 finds the link
        // inactive, reopens entry 0 and closes it again at entry 1.
        Scenario{"AcceptedNameWithOtherIdsAfterOpenDevice",
                 {callerId("/dev/hidraw0"), named("/dev/hidraw1", kVeriviz, 0x0403, 0x1234)},
                 {{{}, 1, {false, 1, 1, 1, 0}}, {{}, 1, {false, 1, 2, 2, 0}}}},
        // Opened, never healthy: every pass rescans and finds it current and open.
        Scenario{
            "OtherManufacturerLeftOpen",
            {callerId("/dev/hidraw0", kRavdok, 0x0403, 0xBC07, "Acme")},
            {{{}, 1, {true, 0, 1, 0, 0}},
             {{}, 3, {true, 0, 1, 0, 0}},
             {[](Rig& rig) { EXPECT_EQ(rig.backend.enumerations(), 4); }, 0, {true, 0, 1, 0, 0}}}},
        // Each is opened in turn; the last one stays open.
        Scenario{"TwoSupportedDevicesLastStaysOpen",
                 {callerId("/dev/hidraw0"), callerId("/dev/hidraw1", kVeriviz)},
                 {{{}, 1, {true, 1, 2, 1, 0}}, {{}, 2, {true, 1, 2, 1, 0}}}},
        // Entry 0 fails to open: the pass ends there and entry 1 is not
        // tried. Reported once; once it opens, the pass walks on.
        // A device that cannot be opened is skipped, reported once, and does
        // not keep a working one listed after it from being opened.
        Scenario{"OpenFailureSkipsOnlyThatDevice",
                 {callerId("/dev/hidraw0"), callerId("/dev/hidraw1", kVeriviz)},
                 {{[](Rig& rig) { rig.backend.failOpen("/dev/hidraw0", OpenError::Reason::Other); },
                   3,
                   {true, 1, 1, 0, 1}},
                  // Healthy on the second device: the first is left alone.
                  {[](Rig& rig) { rig.backend.failOpen("/dev/hidraw0", std::nullopt); },
                   1,
                   {true, 1, 1, 0, 1}}}},
        // Retried every pass, reported once, opened when the rights arrive.
        Scenario{"PermissionDeniedReportedOnce",
                 {callerId("/dev/hidraw3")},
                 {{[](Rig& rig) {
                       rig.backend.failOpen("/dev/hidraw3", OpenError::Reason::PermissionDenied);
                   },
                   4,
                   {false, 0, 0, 0, 1}},
                  {[](Rig& rig) {
                       const std::string line = rig.diagnostics().at(0);
                       EXPECT_NE(line.find("/dev/hidraw3"), std::string::npos) << line;
                       EXPECT_NE(line.find("permission denied"), std::string::npos) << line;
                       ExpectAdviceForThisPlatform(line);
                       rig.backend.failOpen("/dev/hidraw3", std::nullopt);
                   },
                   1,
                   {true, 0, 1, 0, 1}}}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

// An open failure's text joins the line as one sentence, however the
// operating system ended it.
struct FailureText {
    const char* name;
    const char* message;
    const char* lineEnd;
};

class OpenFailureTextTest : public ::testing::TestWithParam<FailureText> {};

TEST_P(OpenFailureTextTest, JoinsTheLineAsOneSentence) {
    Rig rig;
    rig.backend.plug(callerId("/dev/hidraw0"));
    rig.backend.failOpen("/dev/hidraw0", OpenError::Reason::Other, GetParam().message);
    rig.watcher.Pass();
    const auto lines = rig.diagnostics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(GetParam().lineEnd)) << lines[0];
    EXPECT_EQ(lines[0].find(".."), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, OpenFailureTextTest,
    ::testing::Values(
        FailureText{"WindowsFullStop", "(0x0000001F) General failure.",
                    ": (0x0000001F) General failure. Retrying meanwhile."},
        FailureText{"WindowsFullStopAndLineBreak", "(0x0000001F) General failure.\r\n",
                    ": (0x0000001F) General failure. Retrying meanwhile."},
        FailureText{"NoFullStop", "No such device", ": No such device. Retrying meanwhile."},
        FailureText{"Question", "Is the box there?", ": Is the box there? Retrying meanwhile."},
        FailureText{"OnlyALineBreak", "\n", ": no reason was given. Retrying meanwhile."}),
    [](const ::testing::TestParamInfo<FailureText>& info) { return info.param.name; });

// --- The loop and the release -----------------------------------------------

TEST(WatcherLoopTest, ExecuteOpensSupportedDevice) {
    FakeHidBackend backend;
    TnrHid link(backend);
    backend.plug(callerId("/dev/hidraw0"));
    TThread1 watcher(link, 5ms, [](const std::string&) {});
    watcher.Start();
    EXPECT_TRUE(waitUntil([&] { return link.Active(); }));
    // Unplugged and back: the loop reconnects by itself.
    backend.unplug("/dev/hidraw0");
    EXPECT_TRUE(waitUntil([&] { return !link.Active(); }));
    backend.plug(callerId("/dev/hidraw0"));
    EXPECT_TRUE(waitUntil([&] { return link.Active(); }));
    watcher.ReleaseLink();
    EXPECT_FALSE(link.Active());
}

TEST(WatcherLoopTest, ReleaseDuringPauseIsPromptAndClosesOnCaller) {
    FakeHidBackend backend;
    TnrHid link(backend);
    std::atomic<int> saves{0};
    std::thread::id saveThread;
    link.SetOnClose([&](TnrHid&) {
        saveThread = std::this_thread::get_id();
        ++saves;
    });
    backend.plug(callerId("/dev/hidraw0"));
    TThread1 watcher(link, 10min, [](const std::string&) {});
    watcher.Pass();
    ASSERT_TRUE(link.Active());
    watcher.Start();  // now in a ten-minute pause

    auto release = std::async(std::launch::async, [&] {
        watcher.ReleaseLink();
        return std::this_thread::get_id();
    });
    ASSERT_EQ(release.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(release.get(), saveThread);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(link.Active());

    // Released: no pass touches the link again.
    const int enumerations = backend.enumerations();
    watcher.Pass();
    EXPECT_EQ(backend.enumerations(), enumerations);
    EXPECT_FALSE(link.Active());
}

TEST(WatcherLoopTest, DestructorDoesNotWaitForPause) {
    FakeHidBackend backend;
    TnrHid link(backend);
    auto watcher = std::make_unique<TThread1>(link, 10min, [](const std::string&) {});
    watcher->Start();
    auto destroy = std::async(std::launch::async, [&] { watcher.reset(); });
    EXPECT_EQ(destroy.wait_for(5s), std::future_status::ready);
}

// The release waits for a running pass, and the pass does not reach the
// link after the release.
TEST(WatcherLoopTest, ReleaseWaitsForRunningPass) {
    FakeHidBackend backend;
    TnrHid link(backend);
    std::atomic<int> saves{0};
    link.SetOnClose([&](TnrHid&) { ++saves; });
    backend.plug(callerId("/dev/hidraw0"));
    test::EnumerationStall stall(backend);
    TThread1 watcher(link, 10min, [](const std::string&) {});
    auto pass = std::async(std::launch::async, [&] { watcher.Pass(); });
    ASSERT_TRUE(stall.waitUntilHeld());

    auto releasing = std::async(std::launch::async, [&] { watcher.ReleaseLink(); });
    EXPECT_EQ(releasing.wait_for(100ms), std::future_status::timeout);
    stall.release();
    ASSERT_EQ(pass.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(releasing.wait_for(5s), std::future_status::ready);
    // The pass opened the device; the release closed it afterwards.
    EXPECT_EQ(backend.opens(), 1);
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace device
