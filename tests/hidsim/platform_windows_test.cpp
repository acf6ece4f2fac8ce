// What the simulator does the way hidapi's backend does on Windows.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api_test.h"

namespace {

using hidsim_test::Api;
using hidsim_test::Handle;
using hidsim_test::kDevice;

TEST_F(Api, AFailedOpenLeavesTheWindowsErrorInTheText) {
    start(std::string(kDevice) + "open-fail 1\n");
    EXPECT_EQ(hid_open_path("sim/0"), nullptr);
    EXPECT_STREQ(hid_error(nullptr), L"open_device: (0x00000005) Access is denied.");
    EXPECT_EQ(hid_open_path("sim/9"), nullptr);
    EXPECT_STREQ(hid_error(nullptr),
                 L"open_device: (0x00000002) The system cannot find the file specified.");
}

TEST_F(Api, EveryCollectionHasAPathOfItsOwn) {
    start(std::string(kDevice) + "listed 2\n");
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"sim/0&col01", "sim/0&col02"}));
    EXPECT_EQ(hid_open_path("sim/0"), nullptr) << "the device itself is no interface";
    Handle first(hid_open_path("sim/0&col01"));
    Handle second(hid_open_path("sim/0&col02"));
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
}

// One text for the process: another thread's failure is what the next
// hid_error(NULL) says.
TEST_F(Api, TheErrorTextIsOneForTheProcess) {
    start(std::string(kDevice) + "open-fail 1\n");
    std::thread([] { hid_open_path("sim/0"); }).join();
    EXPECT_STREQ(hid_error(nullptr), L"open_device: (0x00000005) Access is denied.");
}

// Windows drops what it had buffered for a removed device: no read gets it.
TEST_F(Api, NothingOfAnUnpluggedDeviceIsLeftToRead) {
    Handle h = openAndLetItGo();
    ASSERT_NE(h, nullptr);
    unsigned char buf[65];
    EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, -1), -1);
    EXPECT_NE(events().find("read-fail conn=1 reason=unplugged reports=0"), std::string::npos);
}

}  // namespace
