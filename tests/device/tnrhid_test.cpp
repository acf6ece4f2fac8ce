#include "device/tnrhid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_hid_backend.h"
#include "tests/device/test_support.h"

namespace device {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::waitUntil;

constexpr const char* kPath = "/dev/hidraw0";

// What the handlers saw, readable from the test thread.
class Events {
  public:
    explicit Events(TnrHid& link) {
        link.SetOnAfterReceive([this](TnrHid&, const std::uint8_t* buffer, std::uint32_t received) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(buffer, buffer + received);
            m_readerThread = std::this_thread::get_id();
        });
        link.SetOnClose([this](TnrHid& com) {
            // The save sets Active false first; on a closed link that must
            // be a no-op.
            const bool wasActive = com.Active();
            com.SetActive(false);
            std::lock_guard lock(m_mutex);
            ++m_closes;
            m_closeThread = std::this_thread::get_id();
            m_reportsAtClose = m_reports.size();
            m_activeInClose = m_activeInClose || wasActive;
        });
    }

    std::vector<Bytes> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    std::size_t reportCount() const {
        std::lock_guard lock(m_mutex);
        return m_reports.size();
    }
    int closes() const {
        std::lock_guard lock(m_mutex);
        return m_closes;
    }
    std::thread::id closeThread() const {
        std::lock_guard lock(m_mutex);
        return m_closeThread;
    }
    std::thread::id readerThread() const {
        std::lock_guard lock(m_mutex);
        return m_readerThread;
    }
    std::size_t reportsAtClose() const {
        std::lock_guard lock(m_mutex);
        return m_reportsAtClose;
    }
    bool activeInClose() const {
        std::lock_guard lock(m_mutex);
        return m_activeInClose;
    }

  private:
    mutable std::mutex m_mutex;  // guards everything below
    std::vector<Bytes> m_reports;
    std::thread::id m_readerThread;
    int m_closes = 0;
    std::thread::id m_closeThread;
    std::size_t m_reportsAtClose = 0;
    bool m_activeInClose = false;
};

class LinkTest : public ::testing::Test {
  protected:
    // Closed here, while the handlers' Events still exist.
    void TearDown() override { link.SetActive(false); }

    void openOn(FakeHidBackend::Device device) {
        backend.plug(std::move(device));
        link.RefreshDeviceList();
        link.SetActive(true);
    }

    FakeHidBackend backend;
    TnrHid link{backend};
    Events events{link};
};

// --- Report framing ---------------------------------------------------------

struct FramingCase {
    std::string name;
    Bytes descriptor;
    std::vector<Bytes> sent;      // as the OS hands the reports over
    std::vector<Bytes> expected;  // as the handler must see them
};

Bytes sequence(std::uint8_t first, std::size_t count) {
    Bytes b(count);
    for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FramingTest : public LinkTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, DeliversWholeReportsIdFirstAtFixedLength) {
    const FramingCase& c = GetParam();
    FakeHidBackend::Device device = test::callerId(kPath);
    device.descriptor = c.descriptor;
    openOn(device);
    for (const Bytes& report : c.sent) backend.sendReport(kPath, report);
    ASSERT_TRUE(waitUntil([&] { return events.reportCount() == c.expected.size(); }));
    EXPECT_EQ(events.reports(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FramingTest,
    ::testing::Values(
        // hidapi strips nothing here: the 64 data bytes get a 0 ID in front.
        FramingCase{"UnnumberedGetsZeroId",
                    test::kUnnumbered64,
                    {sequence(1, 64), sequence(101, 64)},
                    {concat({0}, sequence(1, 64)), concat({0}, sequence(101, 64))}},
        // Numbered reports keep their ID; the shorter ID 1 report arrives at
        // the length of the largest (16 + 1) with a zero tail, and does not
        // show the bytes of the longer report read before it.
        FramingCase{"NumberedKeepsIdAndPadsShortReport",
                    test::kNumbered8And16,
                    {concat({2}, sequence(1, 16)), concat({1}, sequence(50, 8))},
                    {concat({2}, sequence(1, 16)), concat(concat({1}, sequence(50, 8)), Bytes(8))}},
        FramingCase{"ShortReadZeroFilled",
                    test::kUnnumbered64,
                    {sequence(1, 64), sequence(7, 3)},
                    {concat({0}, sequence(1, 64)), concat(concat({0}, sequence(7, 3)), Bytes(61))}},
        // Without a descriptor: 64 bytes behind a 0 ID, whatever arrives.
        FramingCase{"NoDescriptorFallsBackTo65Unnumbered",
                    {},
                    {sequence(1, 64)},
                    {concat({0}, sequence(1, 64))}}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST_F(LinkTest, RefusesReportsLongerThanItsCap) {
    // Report Count 4097 of 8 bits: 4098 bytes with the ID byte.
    FakeHidBackend::Device device = test::callerId(kPath);
    device.descriptor = {0x75, 0x08, 0x96, 0x01, 0x10, 0x81, 0x02};
    backend.plug(device);
    link.RefreshDeviceList();
    EXPECT_THROW(link.SetActive(true), OpenError);
    EXPECT_FALSE(link.Active());
    EXPECT_EQ(backend.openHandles(), 0);
    EXPECT_EQ(events.closes(), 0);
}

TEST_F(LinkTest, OpenWithoutCurrentDeviceThrows) {
    link.RefreshDeviceList();
    EXPECT_THROW(link.SetActive(true), OpenError);
    EXPECT_FALSE(link.Active());
}

TEST_F(LinkTest, OpensShared) {
    openOn(test::callerId(kPath));
    EXPECT_TRUE(link.SharedMode());
    EXPECT_EQ(backend.lastOpenShared(), std::optional<bool>(true));
}

// --- Close ------------------------------------------------------------------

enum class Closer { Window, FailedRead, Unplug, Destructor, ReportHandler };

struct CloseCase {
    std::string name;
    Closer closer;
    bool onReaderThread;  // where OnClose must run
};

class CloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseTest, FiresOnceOnClosingThreadAfterLastReport) {
    const CloseCase& c = GetParam();
    constexpr std::size_t kReports = 20;
    FakeHidBackend backend;
    auto link = std::make_unique<TnrHid>(backend);
    Events events(*link);
    // The link goes before its handlers' Events, also when an assertion
    // ends the test early.
    struct ResetFirst {
        std::unique_ptr<TnrHid>& link;
        ~ResetFirst() { link.reset(); }
    } resetFirst{link};
    if (c.closer == Closer::ReportHandler) {
        // A handler that closes the link from the reader thread on the last report.
        link->SetOnAfterReceive([](TnrHid& com, const std::uint8_t* buffer, std::uint32_t) {
            if (buffer[1] == kReports) com.SetActive(false);
        });
    }
    backend.plug(test::callerId(kPath));
    link->RefreshDeviceList();
    link->SetActive(true);
    for (std::size_t i = 1; i <= kReports; ++i) {
        backend.sendReport(kPath, Bytes(64, static_cast<std::uint8_t>(i)));
    }

    switch (c.closer) {
        case Closer::Window:
            ASSERT_TRUE(backend.waitUntilDrained(5s));
            ASSERT_TRUE(waitUntil([&] { return events.reportCount() == kReports; }));
            link->SetActive(false);
            break;
        case Closer::FailedRead:
            backend.failReads(kPath);
            break;
        case Closer::Unplug:
            backend.unplug(kPath);
            break;
        case Closer::Destructor:
            ASSERT_TRUE(waitUntil([&] { return events.reportCount() == kReports; }));
            link.reset();
            break;
        case Closer::ReportHandler:
            break;
    }
    ASSERT_TRUE(waitUntil([&] { return events.closes() == 1; }));
    if (link) {
        EXPECT_FALSE(link->Active());
        link->SetActive(false);  // closing a closed link fires nothing
    }
    EXPECT_EQ(events.closes(), 1);
    EXPECT_FALSE(events.activeInClose());
    if (c.closer != Closer::ReportHandler) {
        EXPECT_EQ(events.reportsAtClose(), kReports);
        EXPECT_EQ(events.reportCount(), kReports);
    }
    if (c.onReaderThread) {
        EXPECT_NE(events.closeThread(), std::this_thread::get_id());
        if (c.closer != Closer::ReportHandler) {
            EXPECT_EQ(events.closeThread(), events.readerThread());
        }
    } else {
        EXPECT_EQ(events.closeThread(), std::this_thread::get_id());
    }
    link.reset();
    EXPECT_EQ(events.closes(), 1);
    EXPECT_EQ(backend.openHandles(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Closers, CloseTest,
    ::testing::Values(CloseCase{"WindowSetsActiveFalse", Closer::Window, false},
                      CloseCase{"ReadFails", Closer::FailedRead, true},
                      CloseCase{"Unplugged", Closer::Unplug, true},
                      CloseCase{"LinkDestroyed", Closer::Destructor, false},
                      CloseCase{"ReportHandlerCloses", Closer::ReportHandler, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

TEST_F(LinkTest, HandlerExceptionsAreDropped) {
    std::atomic<int> received{0};
    link.SetOnAfterReceive([&](TnrHid&, const std::uint8_t*, std::uint32_t) {
        ++received;
        throw std::runtime_error("report handler failed");
    });
    link.SetOnClose([](TnrHid&) { throw std::runtime_error("save failed"); });
    link.SetOnDeviceListChanged(
        [](const std::vector<std::string>&) { throw std::runtime_error("list failed"); });
    EXPECT_NO_THROW(openOn(test::callerId(kPath)));
    backend.sendReport(kPath, Bytes(64, 1));
    backend.sendReport(kPath, Bytes(64, 2));
    EXPECT_TRUE(waitUntil([&] { return received == 2; }));
    EXPECT_NO_THROW(link.SetActive(false));
    EXPECT_FALSE(link.Active());
}

// A reader closing after a failed read runs the save; a SetActive from
// another thread meanwhile must wait for that save, so that a new connection
// never delivers reports while it runs.
TEST(LinkCloseOrderTest, SetActiveWaitsForReaderClose) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "SetActive(true)" : "SetActive(false)");
        FakeHidBackend backend;
        TnrHid link(backend);
        std::promise<void> saveEntered;
        std::promise<void> releaseSave;
        std::shared_future<void> release = releaseSave.get_future().share();
        std::atomic<bool> saveRunning{false};
        std::atomic<int> reportsDuringSave{0};
        std::atomic<int> closes{0};
        link.SetOnAfterReceive([&](TnrHid&, const std::uint8_t*, std::uint32_t) {
            if (saveRunning) ++reportsDuringSave;
        });
        link.SetOnClose([&](TnrHid& com) {
            if (closes++ > 0) return;
            saveRunning = true;
            saveEntered.set_value();
            release.wait_for(10s);
            com.SetActive(false);
            saveRunning = false;
        });
        backend.plug(test::callerId(kPath));
        link.RefreshDeviceList();
        link.SetActive(true);
        backend.failReads(kPath);
        ASSERT_EQ(saveEntered.get_future().wait_for(5s), std::future_status::ready);

        auto call = std::async(std::launch::async, [&] { link.SetActive(reopen); });
        EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout);
        releaseSave.set_value();
        ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
        call.get();
        EXPECT_EQ(link.Active(), reopen);
        if (reopen) {
            backend.sendReport(kPath, Bytes(64, 1));
            ASSERT_TRUE(backend.waitUntilDrained(5s));
            link.SetActive(false);
        }
        EXPECT_EQ(reportsDuringSave, 0);
        EXPECT_EQ(closes, reopen ? 2 : 1);
    }
}

// Enumeration may stall (the watcher rescans while a device streams); the
// reports of an open connection must keep coming meanwhile.
TEST_F(LinkTest, ReportsFlowWhileEnumerationStalls) {
    openOn(test::callerId(kPath));
    test::EnumerationStall stall(backend);
    auto refresh = std::async(std::launch::async, [&] { link.RefreshDeviceList(); });
    ASSERT_TRUE(stall.waitUntilHeld());
    for (int i = 0; i < 10; ++i) backend.sendReport(kPath, Bytes(64, 1));
    EXPECT_TRUE(waitUntil([&] { return events.reportCount() == 10; }, 2s));
    EXPECT_TRUE(link.Active());
    stall.release();
    EXPECT_EQ(refresh.wait_for(5s), std::future_status::ready);
}

// --- Device list ------------------------------------------------------------

TEST_F(LinkTest, ListsOneEntryPerPathInEnumerationOrder) {
    FakeHidBackend::Device twoCollections = test::callerId("/dev/hidraw4", test::kVeriviz);
    twoCollections.collections = 2;
    backend.plug(FakeHidBackend::Device{"/dev/hidraw9", "", "", 0x0403, 0xBC07, {}, 1});
    backend.plug(twoCollections);
    backend.plug(FakeHidBackend::Device{"/dev/hidraw1", "Keyboard", "Acme", 0x1234, 0xABCD, {}, 1});
    std::vector<std::string> announced;
    std::thread::id announcedOn;
    int countInHandler = -1;
    link.SetOnDeviceListChanged([&](const std::vector<std::string>& names) {
        announced = names;
        announcedOn = std::this_thread::get_id();
        countInHandler = link.DeviceCount();  // no link lock may be held here
    });

    auto refresh = std::async(std::launch::async, [&] {
        link.RefreshDeviceList();
        return std::this_thread::get_id();
    });
    ASSERT_EQ(refresh.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(announcedOn, refresh.get());
    EXPECT_EQ(countInHandler, 3);

    const std::vector<std::string> expected = {"HID 0403:bc07", test::kVeriviz, "Keyboard"};
    EXPECT_EQ(link.DeviceNames(), expected);
    EXPECT_EQ(announced, expected);
    ASSERT_EQ(link.DeviceCount(), 3);
    EXPECT_EQ(link.DeviceName(1), test::kVeriviz);
    EXPECT_EQ(link.DeviceName(3), "");
    EXPECT_EQ(link.DeviceName(-1), "");

    link.SetDeviceIndex(2);
    EXPECT_TRUE(link.HasCurrentDevice());
    EXPECT_EQ(link.Manufacturer(), "Acme");
    EXPECT_EQ(link.VendorID(), 0x1234);
    EXPECT_EQ(link.ProductID(), 0xABCD);
}

TEST_F(LinkTest, RefreshKeepsDeviceIndex) {
    backend.plug(test::callerId("/dev/hidraw0"));
    backend.plug(test::callerId("/dev/hidraw1", test::kVeriviz, 0x0403, 0xBC08));
    link.RefreshDeviceList();
    link.SetDeviceIndex(1);
    EXPECT_EQ(link.ProductID(), 0xBC08);

    backend.unplug("/dev/hidraw0");
    link.RefreshDeviceList();
    EXPECT_EQ(link.DeviceIndex(), 1);
    EXPECT_FALSE(link.HasCurrentDevice());
    EXPECT_EQ(link.Manufacturer(), "");
    EXPECT_EQ(link.VendorID(), 0);
    EXPECT_EQ(link.ProductID(), 0);

    backend.plug(test::callerId("/dev/hidraw2"));
    link.RefreshDeviceList();
    EXPECT_EQ(link.DeviceIndex(), 1);
    EXPECT_TRUE(link.HasCurrentDevice());
    EXPECT_EQ(link.ProductID(), 0xBC07);
}

}  // namespace
}  // namespace device
