// The shipped recorder killed (SIGKILL) at random moments while a simulated
// device plugs and unplugs in a tight loop, so that saves come one after the
// other. After every kill each signal file must be absent or a whole save
// the model predicts: never cut short, never a mix of two saves, apart from
// the one mix the save documents (a crash between two of its four moves
// leaves the first files new and the others old). Three kills in four are
// aimed at a save: a random moment after the recorder created its first, or
// its last, temporary file, or as soon as it moved a file to its name. Temporary files a killed
// recorder leaves must be gone when the next recorder's save begins.
//
// CALLERID_KILLS (default 24) and CALLERID_KILL_SEED (default 12) set the
// number of kills and the seed; tools/kill-saves.sh runs the long version.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recorder_run.h"
#include "signal_folder.h"
#include "sim_log.h"
#include "tests/support/recorder_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace e2e {
namespace {

long environmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// Plugged 0.4 s out of every 0.6 s: a save follows every unplug, and the
// recorder reopens the device at its next pass. Each run gets its own signal.
std::string scenario(unsigned seed) {
    std::ostringstream s;
    s << "device ravdok\npath \"sim/hidraw0\"\nidentity supported\nreport-id 1\n"
         "report-length 65\nrate 20000\nsignal synthetic "
      << seed << "\n";
    char line[64];
    for (int k = 0; k < 400; ++k) {
        std::snprintf(line, sizeof line, "plug %.1f %.1f\n", 0.3 + 0.6 * k, 0.7 + 0.6 * k);
        s << line;
    }
    return s.str();
}

// The states the folder went through in one run: what stood before, then
// what each connection's end saved, as the model makes it.
std::vector<FolderFiles> statesOfRun(const FolderFiles& before,
                                     const std::vector<SimConnection>& conns) {
    std::vector<FolderFiles> states{before};
    reference::RecorderModel model;
    for (const auto& c : conns) {
        // Only a closed connection was saved; its log is complete then.
        if (!c.closed) break;
        model.reports(c.bytes, c.reportLength);
        if (auto files = model.save()) states.push_back(asFolderFiles(*files));
    }
    return states;
}

enum class Aim { Random, FirstTemporary, LastTemporary, FirstMove };
const char* const kAimNames[] = {"at a random moment", "aimed at the first file of a save",
                                 "aimed at the last file of a save",
                                 "aimed at the first move of a save"};

struct Tally {
    int kills = 0;
    int aimed = 0;
    int duringSave = 0;  // the killed recorder's temporary files were left
    int writing = 0;     // of those: the files were still being written
    int afterMoves = 0;  // of those: moved, the old ones not yet removed
    int mixed = 0;       // killed between two moves
    int wholeSave = 0;   // the files held one save of the killed run
    int untouched = 0;   // the files held what stood before the run
    int staleChecks = 0;
    int statesChecked = 0;
};

class KilledSave : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("callerid-kill-" + std::to_string(::getpid()));
        makeRunFolder(m_dir);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "---- kept in " << m_dir.string() << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }

    // Starts a recorder with a fresh log; the caller kills or ends it.
    Process startRecorder(unsigned seed) {
        fs::remove_all(m_dir / "log");
        fs::create_directories(m_dir / "log");
        std::ofstream(m_dir / "scenario") << scenario(seed);
        return Process({E2E_RECORDER}, offscreenEnvironment(m_dir), m_dir / "work",
                       m_dir / "recorder.out", m_dir / "recorder.err");
    }

    fs::path m_dir;
};

TEST_F(KilledSave, EveryKillLeavesWholeSavesAndTheNextSaveRemovesLeftovers) {
    const long kills = environmentNumber("CALLERID_KILLS", 24);
    const unsigned seed = static_cast<unsigned>(environmentNumber("CALLERID_KILL_SEED", 12));
    std::mt19937 random(seed);
    const fs::path work = m_dir / "work";
    const auto started = Clock::now();
    Tally tally;
    FolderFiles before;  // nothing at first

    for (long kill = 0; kill < kills && !HasFailure(); ++kill) {
        const unsigned runSeed = seed * 1000 + static_cast<unsigned>(kill);
        // A quarter each: at a random moment, while the first file of a save
        // is written, about when the last one is flushed, and as soon as
        // the first file is moved to its name.
        const Aim aim = static_cast<Aim>(random() % 4);
        const auto randomDelay = std::chrono::milliseconds(200 + random() % 2300);
        const auto aimDelay = std::chrono::microseconds(
            aim == Aim::FirstTemporary ? random() % 20000 : random() % 8000);
        SCOPED_TRACE("kill " + std::to_string(kill + 1) + " of " + std::to_string(kills) + ", " +
                     kAimNames[static_cast<int>(aim)] + ", seed " + std::to_string(seed));

        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, work.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        const auto leftBefore = temporaryFiles(work);
        Process recorder = startRecorder(runSeed);
        const pid_t pid = recorder.pid();
        const auto start = Clock::now();
        std::optional<Clock::time_point> killAt;
        if (aim == Aim::Random) killAt = start + randomDelay;
        bool ownTemporarySeen = false;
        // Saves of this recorder that began: one runs at a time, so all but
        // the last have finished.
        std::size_t savesBegun = 0;
        while (!killAt || Clock::now() < *killAt) {
            if (!killAt && Clock::now() - start > 20s) break;
            if (!recorder.running()) break;
            pollfd p{watch, POLLIN, 0};
            int timeout = 50;
            if (killAt)
                timeout = static_cast<int>(std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(*killAt - Clock::now())
                        .count(),
                    0, 50));
            if (::poll(&p, 1, timeout) <= 0) continue;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->len == 0) continue;
                if (event->mask & IN_MOVED_TO) {
                    if (aim == Aim::FirstMove && !killAt && ownTemporarySeen) killAt = Clock::now();
                    continue;
                }
                if (temporaryFileOwner(event->name) != pid) continue;
                if (std::string(event->name).rfind(".sinyal0.dat.", 0) == 0) ++savesBegun;
                const bool last = std::string(event->name).rfind(".sinyal3.dat.", 0) == 0;
                if (!killAt && (aim == Aim::FirstTemporary || (aim == Aim::LastTemporary && last)))
                    killAt = Clock::now() + aimDelay;
                if (ownTemporarySeen) continue;
                ownTemporarySeen = true;
                // The save began: what killed recorders left is gone by now.
                if (!leftBefore.empty()) {
                    ++tally.staleChecks;
                    for (const auto& [name, owner] : temporaryFiles(work))
                        EXPECT_EQ(owner, pid)
                            << name << ", left by a killed recorder, was still there when the "
                            << "next save began";
                }
            }
        }
        ::close(watch);
        ASSERT_TRUE(recorder.running()) << "the recorder ended by itself:\n"
                                        << readFile(m_dir / "recorder.err");
        ASSERT_TRUE(killAt) << "no save began within 20 s";
        recorder.signal(SIGKILL);
        ASSERT_TRUE(recorder.waitExit(10s)) << "not gone 10 s after SIGKILL";

        ++tally.kills;
        tally.aimed += aim != Aim::Random;
        const auto left = temporaryFiles(work);
        const bool inSave = std::any_of(left.begin(), left.end(),
                                        [&](const auto& entry) { return entry.second == pid; });
        const auto states = statesOfRun(before, readSimConnections(m_dir / "log"));
        tally.statesChecked += static_cast<int>(states.size()) - 1;
        const FolderFiles held = readSignalFiles(work);
        const SaveMatch match = matchSaves(held, states);
        ASSERT_TRUE(match.whole || match.mixed) << match.mismatch;
        // State k is what save k left; a mixed set is cut after it.
        if (savesBegun > 1) {
            EXPECT_GE(match.state, savesBegun - 1)
                << "save " << savesBegun - 1 << " had finished (the next one had begun), "
                << "yet the files hold what stood after save " << match.state;
        }
        if (inSave) {
            ++tally.duringSave;
            if (match.whole && states.size() > 1 && match.state == states.size() - 1) {
                ++tally.afterMoves;  // the temporary names hold the old files
            } else if (match.whole) {
                ++tally.writing;
            }
        }
        if (match.mixed) {
            ++tally.mixed;
        } else if (match.state == 0) {
            ++tally.untouched;
        } else {
            ++tally.wholeSave;
        }
        before = held;
    }
    ASSERT_FALSE(HasFailure());

    // A last recorder, ended as a user would: its saves clear every leftover.
    {
        Process recorder = startRecorder(seed * 1000 + 999);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& e : readSimEvents(m_dir / "log"))
                    if (e.name == "close" && e.number("reports") > 0) return true;
                return false;
            },
            20s))
            << "no connection of the last recorder ended";
        ASSERT_TRUE(waitUntil([&] { return temporaryFiles(work).empty(); }, 10s))
            << "temporary files left after the last recorder's save";
        recorder.signal(SIGTERM);
        const auto status = recorder.waitExit(20s);
        ASSERT_TRUE(status) << "the last recorder did not end within 20 s";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
        const auto states = statesOfRun(before, readSimConnections(m_dir / "log"));
        const FolderFiles held = readSignalFiles(work);
        ASSERT_GT(states.size(), 1u);
        EXPECT_TRUE(held == states.back()) << describeFiles(held, states.back());
        EXPECT_TRUE(temporaryFiles(work).empty());
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(work))
            entries.push_back(e.path().filename().string());
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"sinyal0.dat", "sinyal1.dat", "sinyal2.dat",
                                                     "sinyal3.dat"}));
    }

    const auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::cout << "kills " << tally.kills << " (aimed at a save " << tally.aimed << ", seed " << seed
              << ") in " << static_cast<int>(seconds) << " s\n"
              << "  landed while a save had its temporary files: " << tally.duringSave
              << " (files of that kill left behind): while writing " << tally.writing
              << ", between two moves " << tally.mixed << ", after the moves " << tally.afterMoves
              << "\n"
              << "  files after the kill: a whole save of the killed run " << tally.wholeSave
              << ", as before the run " << tally.untouched << ", cut between two moves "
              << tally.mixed << "\n"
              << "  saves of killed runs modelled " << tally.statesChecked
              << ", leftovers checked gone when the next save began " << tally.staleChecks << "\n";
}

}  // namespace
}  // namespace e2e
