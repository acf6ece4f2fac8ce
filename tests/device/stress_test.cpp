// Random interleavings of plugging, unplugging, failing reads, failing
// opens, the watcher's passes, the window's reads and the window's release.
// The seed is printed; CALLERID_STRESS_SEED repeats a run and
// CALLERID_STRESS_ROUNDS changes its length.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_hid_backend.h"
#include "device/tnrhid.h"
#include "device/tthread1.h"
#include "tests/device/test_support.h"

namespace device {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadlockTimeout = 20s;
const std::string kPaths[] = {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2"};

FakeHidBackend::Device slotDevice(int slot) {
    switch (slot) {
        case 0:
            return test::callerId(kPaths[0]);
        case 1:
            return test::callerId(kPaths[1], test::kVeriviz);
        default:  // accepted name, another manufacturer: opened but never healthy
            return test::callerId(kPaths[2], test::kRavdok, 0x0403, 0xBC07, "Acme");
    }
}

unsigned fromEnvironment(const char* name, unsigned fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<unsigned>(std::strtoul(value, nullptr, 10)) : fallback;
}

// Counts finished threads; a bounded wait tells a deadlock from slowness.
class Finish {
  public:
    void done() {
        std::lock_guard lock(m_mutex);
        ++m_done;
        m_changed.notify_all();
    }
    bool waitFor(int count, std::chrono::seconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_done == count; });
    }

  private:
    std::mutex m_mutex;  // guards m_done
    std::condition_variable m_changed;
    int m_done = 0;
};

// Totals over all rounds, to show that the rounds did reach the paths under test.
struct Totals {
    long opens = 0;
    long reports = 0;
    long readerCloses = 0;
};

// Set on a thread once it has delivered a report: it is a link's reader.
thread_local bool t_isReader = false;

struct Violations {
    std::atomic<int> wrongReport{0};  // bad length or ID byte
    std::atomic<int> lateReport{0};   // a report with every opened connection closed
    std::atomic<int> closeDuringReport{0};
    std::atomic<int> reportDuringSave{0};
};

void runRound(std::uint32_t seed, Totals& totals) {
    SCOPED_TRACE("round seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    FakeHidBackend backend;
    auto link = std::make_unique<TnrHid>(backend);
    std::atomic<int> closes{0};
    std::atomic<int> readerCloses{0};
    std::atomic<int> reports{0};
    std::atomic<int> receiving{0};
    std::atomic<bool> saving{false};
    std::atomic<std::uint32_t> lastReceived{0};
    Violations violations;
    link->SetOnAfterReceive([&](TnrHid&, const std::uint8_t* buffer, std::uint32_t received) {
        ++receiving;
        if (saving) ++violations.reportDuringSave;
        if (received != TnrHid::kFallbackReportLength || buffer[0] != 0) ++violations.wrongReport;
        if (closes.load() >= backend.opens()) ++violations.lateReport;
        lastReceived = received;
        t_isReader = true;
        ++reports;
        --receiving;
    });
    link->SetOnClose([&](TnrHid& com) {
        if (receiving.load() != 0) ++violations.closeDuringReport;
        // The save takes a while; no report of a new connection may arrive
        // meanwhile.
        saving = true;
        com.SetActive(false);
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        saving = false;
        if (t_isReader) ++readerCloses;
        ++closes;
    });
    for (int slot = 0; slot < 3; ++slot) {
        if (pick(0, 1) == 1) backend.plug(slotDevice(slot));
    }

    const bool looping = pick(0, 1) == 1;
    auto watcher = std::make_unique<TThread1>(*link, std::chrono::milliseconds(pick(0, 1)),
                                              [](const std::string&) {});

    // Decided up front so that a seed replays the same script.
    struct Op {
        int kind;
        int slot;
        int count;
        bool settle;  // let the watcher and the reader catch up afterwards
    };
    std::vector<Op> chaos(static_cast<std::size_t>(pick(4, 16)));
    // Slot 3 stands for whichever device is open at the time.
    for (Op& op : chaos) op = Op{pick(0, 5), pick(0, 3), pick(1, 8), pick(0, 2) == 0};
    const int releaseAfter = pick(0, static_cast<int>(chaos.size()));
    const int uiReads = pick(0, 40);

    Finish finish;
    std::atomic<int> progress{0};  // chaos ops done
    std::atomic<bool> released{false};
    std::atomic<int> opensAtRelease{-1};
    std::atomic<int> enumerationsAtRelease{-1};
    std::vector<std::thread> threads;
    int expectedThreads = 0;

    threads.emplace_back([&] {
        for (const Op& op : chaos) {
            std::string path = kPaths[op.slot % 3];
            if (op.slot == 3) {
                const std::vector<std::string> open = backend.openPaths();
                if (!open.empty()) path = open.back();
            }
            const int enumerations = backend.enumerations();
            switch (op.kind) {
                case 0:
                    backend.plug(slotDevice(op.slot % 3));
                    break;
                case 1:
                    backend.unplug(path);
                    break;
                case 2:
                    backend.failReads(path);
                    break;
                case 3:
                    for (int i = 0; i < op.count; ++i) {
                        backend.sendReport(path, std::vector<std::uint8_t>(64, 7));
                    }
                    break;
                case 4:
                    backend.failOpen(path, op.count % 2 ? OpenError::Reason::PermissionDenied
                                                        : OpenError::Reason::Other);
                    break;
                default:
                    backend.failOpen(path, std::nullopt);
                    break;
            }
            if (op.settle && !released) {
                // Until the reports are read and one more rescan has run,
                // or briefly when nothing rescans.
                backend.waitUntilDrained(10ms);
                test::waitUntil([&] { return released || backend.enumerations() > enumerations; },
                                2ms);
            }
            ++progress;
        }
        finish.done();
    });
    ++expectedThreads;

    threads.emplace_back([&] {
        test::waitUntil([&] { return progress >= releaseAfter; }, kDeadlockTimeout / 2);
        std::size_t sink = 0;
        for (int i = 0; i < uiReads; ++i) {
            const int count = link->DeviceCount();
            sink += link->DeviceName(count > 0 ? i % count : 0).size();
            sink += link->DeviceNames().size() + link->Manufacturer().size();
            sink += static_cast<std::size_t>(link->Active()) + lastReceived.load();
        }
        (void)sink;
        watcher->ReleaseLink();
        opensAtRelease = backend.opens();
        enumerationsAtRelease = backend.enumerations();
        released = true;
        finish.done();
    });
    ++expectedThreads;

    if (looping) {
        watcher->Start();
    } else {
        // Passes stepped by hand, as fast as they come, until the release;
        // a pass after it must do nothing.
        threads.emplace_back([&] {
            while (!released) {
                watcher->Pass();
                std::this_thread::yield();
            }
            watcher->Pass();
            finish.done();
        });
        ++expectedThreads;
    }

    if (!finish.waitFor(expectedThreads, kDeadlockTimeout)) {
        std::fprintf(stderr, "deadlock in the round with seed %u\n", seed);
        std::fflush(stderr);
        std::abort();  // the stuck threads cannot be joined
    }
    for (std::thread& t : threads) t.join();
    watcher.reset();

    EXPECT_FALSE(link->Active());
    EXPECT_EQ(closes.load(), backend.opens()) << "one OnClose per open";
    EXPECT_EQ(backend.opens(), opensAtRelease.load()) << "opened after the release";
    EXPECT_EQ(backend.enumerations(), enumerationsAtRelease.load()) << "a pass after the release";
    link.reset();
    EXPECT_EQ(closes.load(), backend.opens());
    EXPECT_EQ(backend.openHandles(), 0);
    EXPECT_EQ(violations.wrongReport.load(), 0);
    EXPECT_EQ(violations.lateReport.load(), 0);
    EXPECT_EQ(violations.closeDuringReport.load(), 0);
    EXPECT_EQ(violations.reportDuringSave.load(), 0);
    totals.opens += backend.opens();
    totals.reports += reports;
    totals.readerCloses += readerCloses;
}

TEST(DeviceStressTest, RandomInterleavings) {
    const unsigned seed = fromEnvironment("CALLERID_STRESS_SEED", std::random_device{}());
    const unsigned rounds = fromEnvironment("CALLERID_STRESS_ROUNDS", 2000);
    std::cout << "stress seed " << seed << " (CALLERID_STRESS_SEED=" << seed << " repeats it), "
              << rounds << " rounds" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 seeds(seed);
    Totals totals;
    for (unsigned round = 0; round < rounds && !HasFailure(); ++round) {
        runRound(static_cast<std::uint32_t>(seeds()), totals);
    }
    std::cout << totals.opens << " opens, " << totals.reports << " reports, " << totals.readerCloses
              << " closes by a reader" << std::endl;
    // A script that never opened, streamed or failed a read would prove nothing.
    if (rounds >= 100) {
        EXPECT_GT(totals.opens, 0);
        EXPECT_GT(totals.reports, 0);
        EXPECT_GT(totals.readerCloses, 0);
    }
}

}  // namespace
}  // namespace device
