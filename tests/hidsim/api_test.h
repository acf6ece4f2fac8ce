#pragma once
// The simulator's hidapi calls over a scenario of the test's own: the
// fixture shared by the portable tests and those of one platform.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hidsim.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

namespace hidsim_test {

namespace fs = std::filesystem;

// A supported device, numbered, plugged for good, unpaced.
inline const char* const kDevice = R"(device ravdok
path "sim/0"
product "Ravdok - Caller ID Device"
manufacturer "Ornivex"
vid 0x0403
pid 0xBC07
report-id 1
report-length 65
plug 0 -
rate 0
signal synthetic 1
)";

inline std::string withLine(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the scenario");
    return text.replace(at, from.size(), to);
}

// kDevice sending 1000 reports a second, unplugged at 0.3 s.
inline std::string pacedUnpluggedSoon() {
    return withLine(withLine(kDevice, "plug 0 -", "plug 0 0.3"), "rate 0", "rate 1000");
}

struct CloseHandle {
    void operator()(hid_device* d) const { hid_close(d); }
};
using Handle = std::unique_ptr<hid_device, CloseHandle>;

class Api : public testing::Test {
  protected:
    void start(const std::string& scenario) {
        // A folder of its own for every run: a death test's child runs the
        // test again while its parent still holds the log open, and Windows
        // removes no open file.
        const std::string name =
            std::string("hidsim-") + testing::UnitTest::GetInstance()->current_test_info()->name();
        m_scratch.emplace(name.c_str());
        m_dir = m_scratch->path();
        fs::create_directories(m_dir / "log");
        std::ofstream(m_dir / "scenario") << scenario;
        test_support::setEnvironment("HIDSIM_SCENARIO", (m_dir / "scenario").string());
        test_support::setEnvironment("HIDSIM_LOG_DIR", (m_dir / "log").string());
        ASSERT_EQ(hidsim_restart(), 0) << "a handle of an earlier test is still open";
        ASSERT_EQ(hid_init(), 0);
    }

    std::vector<std::string> listedPaths(unsigned short vid = 0, unsigned short pid = 0) {
        std::vector<std::string> paths;
        hid_device_info* list = hid_enumerate(vid, pid);
        for (auto* d = list; d; d = d->next) paths.emplace_back(d->path);
        hid_free_enumeration(list);
        return paths;
    }

    // Polls until the simulator lists exactly these paths (its clock moves
    // on by itself); false when 5 s pass first.
    bool waitForListing(const std::vector<std::string>& paths) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (listedPaths() != paths) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Starts pacedUnpluggedSoon() and opens its device, which nobody reads
    // until it is gone: the reports it sent meanwhile wait in the queue,
    // where the platform keeps one. A read that polls first then fails.
    Handle openAndLetItGo() {
        start(pacedUnpluggedSoon());
        Handle h(hid_open_path("sim/0"));
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(waitForListing({}));
        unsigned char buf[65];
        if (h) {
            EXPECT_EQ(hid_read_timeout(h.get(), buf, sizeof buf, 20), -1);
        }
        return h;
    }

    std::string events() const {
        std::ifstream in(m_dir / "log" / "events.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::uint8_t> connLog(int conn) const {
        std::ifstream in(m_dir / "log" / ("conn-" + std::to_string(conn) + ".bin"),
                         std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Removed at the end as far as it can be: the simulator keeps its log
    // open until the next start, and Windows removes no open file.
    std::optional<reference::ScratchFolder> m_scratch;
    fs::path m_dir;
};

}  // namespace hidsim_test
