// What the simulator does the way hidapi's hidraw backend does on Linux.

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "api_test.h"

namespace {

using hidsim_test::Api;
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

}  // namespace
