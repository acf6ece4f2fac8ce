// What the simulator does the way hidapi's hidraw backend does on Linux.

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "api_test.h"

namespace {

using hidsim_test::Api;
using hidsim_test::Handle;
using hidsim_test::kDevice;
using hidsim_test::withLine;

TEST_F(Api, AFailedOpenLeavesOpensErrnoAndText) {
    start(std::string(kDevice) + "open-fail 1\n");
    errno = 0;
    EXPECT_EQ(hid_open_path("sim/0"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_STREQ(hid_error(nullptr),
                 L"Failed to open a device with path 'sim/0': Permission denied");

    errno = 0;
    EXPECT_EQ(hid_open_path("sim/9"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(hid_error(nullptr),
                 L"Failed to open a device with path 'sim/9': No such file or directory");
}

TEST_F(Api, EveryCollectionIsListedUnderTheOneNode) {
    start(std::string(kDevice) + "listed 3\n");
    EXPECT_EQ(listedPaths(), (std::vector<std::string>{"sim/0", "sim/0", "sim/0"}));
}

// hidraw keeps what it has read for a handle past an unplug. hidapi's poll
// sees the unplug first; a read without a timeout (no poll) gets the queue,
// then fails. The log's read-fail says the handle will deliver nothing more,
// so it comes after the queue.
TEST_F(Api, ReportsQueuedBeforeAnUnplugGoToAReadThatDoesNotPoll) {
    Handle h = openAndLetItGo();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(events().find("read-fail"), std::string::npos) << "reports are still queued";
    unsigned char buf[65];
    int queued = 0;
    while (queued <= 64 && hid_read_timeout(h.get(), buf, sizeof buf, -1) == 65) ++queued;
    EXPECT_EQ(queued, 64) << "the kernel's queue";
    EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, -1), -1);
    EXPECT_NE(events().find("read-fail conn=1 reason=unplugged reports=64"), std::string::npos);
    EXPECT_EQ(connLog(1).size(), 64u * 65u);
}

// A handle closed with reports still queued drops them: its reads are over.
TEST_F(Api, ClosingWithAQueueEndsTheHandlesReads) {
    Handle h = openAndLetItGo();
    ASSERT_NE(h, nullptr);
    h.reset();
    EXPECT_NE(events().find("read-fail conn=1 reason=unplugged reports=0"), std::string::npos);
}

}  // namespace
