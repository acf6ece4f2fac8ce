// Hours of streaming, fast-forwarded: the shipped recorder fed by an unpaced
// simulated device (every read answered at once) that is unplugged for half
// a second every three, so that it saves again and again. Every save is
// compared with what the model makes of the connection it closed, and the
// process's resident memory, threads and open descriptors, read from /proc
// once a second, must stay flat after a warm-up.
//
// The reports are not logged (hundreds of millions would fill the disk): the
// device plays a file, so report k of every connection is known from k alone,
// and a connection's save depends only on its report count (from the
// simulator's log). The shortcut is checked against the model first.
//
// CALLERID_SOAK_SECONDS (default 40) sets the length; tools/soak.sh runs the
// long version.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "recorder_run.h"
#include "signal_folder.h"
#include "sim_log.h"
#include "tests/support/recorder_model.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using reference::Bytes;

namespace e2e {
namespace {

constexpr std::size_t kReportLength = 65;  // an ID byte, then 64 sample bytes
constexpr std::size_t kPerChannel = (kReportLength - 1) / 4;
constexpr std::size_t kTrimAbove = 436149;
constexpr std::size_t kKeep = 429000;

// What the device plays, over and over: 1009 reports' worth of bytes.
Bytes deviceSignal() {
    std::mt19937 random(4711);
    Bytes bytes(64 * 1009);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A wave on a drifting level, some noise and the odd spike.
        const int level = 128 + static_cast<int>((i / 4096) % 40) - 20;
        const int wave = static_cast<int>(40.0 * ((i * 7) % 64) / 64.0) - 20;
        int value = level + wave + static_cast<int>(random() % 9) - 4;
        if (random() % 997 == 0) value = random() % 2 ? 255 : 0;
        bytes[i] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    }
    return bytes;
}

// The save of one connection of `reports` reports of `signal`, worked out
// from the count alone: a channel always holds the newest bytes of its
// stream, as many as the trims left, and data byte j of a connection is
// signal[j % size], channel c's m-th byte being data byte 4m + c.
reference::SignalFiles saveOfConnection(const Bytes& signal, std::uint64_t reports) {
    std::size_t length = 0;
    for (std::uint64_t k = 0; k < reports; ++k) {
        length += kPerChannel;
        if (length > kTrimAbove) length = kKeep;
    }
    const std::uint64_t total = reports * kPerChannel;
    reference::SignalFiles files;
    for (int c = 0; c < 4; ++c) {
        Bytes raw(length);
        for (std::size_t i = 0; i < length; ++i) {
            const std::uint64_t m = total - length + i;
            raw[i] = signal[(4 * m + static_cast<std::uint64_t>(c)) % signal.size()];
        }
        files[c] = reference::normalizeBlocks(raw);
    }
    return files;
}

TEST(SoakShortcut, AgreesWithTheModelAcrossTrims) {
    const Bytes signal = deviceSignal();
    // No trim, just past the first, many trims and an uneven count.
    for (std::uint64_t reports : {1ull, 80ull, 27259ull, 27260ull, 27261ull, 100003ull}) {
        reference::RecorderModel model;
        Bytes report(kReportLength);
        report[0] = 1;
        std::size_t at = 0;
        for (std::uint64_t k = 0; k < reports; ++k) {
            for (std::size_t i = 1; i < kReportLength; ++i) {
                report[i] = signal[at];
                at = (at + 1) % signal.size();
            }
            model.report(report);
        }
        EXPECT_EQ(model.save(), saveOfConnection(signal, reports)) << reports << " reports";
    }
}

struct Sample {
    double seconds = 0;
    long residentKb = 0;
    int threads = 0;
    int descriptors = 0;
};

std::optional<Sample> sample(pid_t pid, double seconds) {
    Sample s;
    s.seconds = seconds;
    // /proc's files tell no size: read them line by line.
    std::ifstream lines("/proc/" + std::to_string(pid) + "/status");
    if (!lines) return std::nullopt;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("VmRSS:", 0) == 0) s.residentKb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) s.threads = std::stoi(line.substr(8));
    }
    std::error_code error;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++s.descriptors;
    return s;
}

struct Range {
    long low = 0;
    long high = 0;
};

template <typename Field>
Range rangeOf(const std::vector<Sample>& samples, double from, double to, Field field) {
    Range r{-1, -1};
    for (const auto& s : samples) {
        if (s.seconds < from || s.seconds >= to) continue;
        const long v = field(s);
        if (r.low < 0 || v < r.low) r.low = v;
        if (v > r.high) r.high = v;
    }
    return r;
}

// Closed connections in order: their number and report count.
std::vector<std::pair<long long, long long>> closedConnections(const fs::path& log) {
    std::vector<std::pair<long long, long long>> closed;
    for (const auto& e : readSimEvents(log))
        if (e.name == "close") closed.emplace_back(e.number("conn"), e.number("reports"));
    return closed;
}

class Soak : public testing::Test {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("callerid-soak-" + std::to_string(::getpid()));
        makeRunFolder(m_dir);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cout << "---- recorder stderr\n"
                      << readFile(m_dir / "recorder.err") << "---- kept in " << m_dir.string()
                      << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }
    fs::path m_dir;
};

TEST_F(Soak, EverySaveAsModelledAndMemoryThreadsDescriptorsFlat) {
    const char* setting = std::getenv("CALLERID_SOAK_SECONDS");
    const double seconds = setting && *setting ? std::strtod(setting, nullptr) : 40;
    // Warm-up, then the first and the last window compared.
    const double warmUp = std::min(60.0, seconds / 4);
    const double window = std::min(60.0, (seconds - warmUp) / 3);
    const long residentToleranceKb = 4096;
    const int countTolerance = 1;

    const Bytes signal = deviceSignal();
    {
        std::ofstream out(m_dir / "signal.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(signal.data()),
                  static_cast<std::streamsize>(signal.size()));
    }
    {
        std::ofstream s(m_dir / "scenario");
        s << "log-reports no\ndevice ravdok\npath \"sim/hidraw0\"\nidentity supported\n"
             "report-id 1\nreport-length "
          << kReportLength << "\nrate 0\nsignal file \"signal.bin\"\n";
        char line[64];
        for (int k = 0; 3.5 * k < seconds + 60; ++k) {
            std::snprintf(line, sizeof line, "plug %.1f %.1f\n", 3.5 * k, 3.5 * k + 3.0);
            s << line;
        }
    }

    const fs::path work = m_dir / "work";
    Process recorder({E2E_RECORDER}, offscreenEnvironment(m_dir), work, m_dir / "recorder.out",
                     m_dir / "recorder.err");
    std::vector<Sample> samples;
    std::size_t accounted = 0;  // closed connections whose save was looked at
    int savesChecked = 0;
    int savesMissed = 0;
    ino_t lastSave = 0;

    // Compares the files with the save of the last closed connection that
    // delivered anything; earlier ones not looked at were overwritten unseen.
    const auto checkSave = [&](const std::vector<std::pair<long long, long long>>& closed) {
        std::optional<std::pair<long long, long long>> last;
        int saves = 0;
        for (std::size_t k = accounted; k < closed.size(); ++k) {
            if (closed[k].second == 0) continue;
            last = closed[k];
            ++saves;
        }
        accounted = closed.size();
        if (!last) return;
        savesMissed += saves - 1;
        const auto expected = asFolderFiles(saveOfConnection(signal, last->second));
        const FolderFiles held = readSignalFiles(work);
        EXPECT_TRUE(held == expected)
            << "save of connection " << last->first << " (" << last->second
            << " reports): " << describeFiles(held, expected);
        ++savesChecked;
    };

    const auto start = Clock::now();
    auto nextSample = start + 1s;
    while (Clock::now() - start < std::chrono::duration<double>(seconds) && !HasFailure()) {
        ASSERT_TRUE(recorder.running()) << "the recorder ended by itself";
        const auto now = Clock::now();
        if (now >= nextSample) {
            if (const auto s =
                    sample(recorder.pid(), std::chrono::duration<double>(now - start).count()))
                samples.push_back(*s);
            nextSample += 1s;
        }
        // The last of the four moves puts sinyal3.dat in place: a new file there
        // means a save has finished.
        struct stat st {};
        if (::stat((work / "sinyal3.dat").c_str(), &st) == 0 && st.st_ino != lastSave) {
            lastSave = st.st_ino;
            // The save follows the close, which the simulator logs first.
            checkSave(closedConnections(m_dir / "log"));
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(HasFailure());
    recorder.signal(SIGTERM);
    const auto status = recorder.waitExit(30s);
    ASSERT_TRUE(status) << "the recorder did not end within 30 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const auto closed = closedConnections(m_dir / "log");
    checkSave(closed);  // the save at the end

    long long reports = 0;
    for (const auto& [conn, count] : closed) reports += count;
    for (const auto& e : readSimEvents(m_dir / "log"))
        EXPECT_NE(e.name, "warning") << "the recorder misused hidapi: " << e.text;

    const double end = samples.empty() ? 0 : samples.back().seconds + 1;
    const double firstFrom = warmUp, firstTo = warmUp + window;
    const double lastFrom = end - window, lastTo = end;
    const auto resident = [](const Sample& s) { return s.residentKb; };
    const auto threads = [](const Sample& s) { return static_cast<long>(s.threads); };
    const auto descriptors = [](const Sample& s) { return static_cast<long>(s.descriptors); };
    const Range r1 = rangeOf(samples, firstFrom, firstTo, resident);
    const Range r2 = rangeOf(samples, lastFrom, lastTo, resident);
    const Range t1 = rangeOf(samples, firstFrom, firstTo, threads);
    const Range t2 = rangeOf(samples, lastFrom, lastTo, threads);
    const Range d1 = rangeOf(samples, firstFrom, firstTo, descriptors);
    const Range d2 = rangeOf(samples, lastFrom, lastTo, descriptors);

    const auto figures = [&] {
        std::ostringstream s;
        s << "streamed " << reports << " reports in " << seconds << " s over " << closed.size()
          << " connections; saves compared with the model " << savesChecked
          << " (saves overwritten before they were looked at " << savesMissed << ")\n"
          << "samples " << samples.size() << "; windows " << firstFrom << "-" << firstTo
          << " s and " << lastFrom << "-" << lastTo << " s\n"
          << "  resident kB  first " << r1.low << ".." << r1.high << "  last " << r2.low << ".."
          << r2.high << "  (tolerance +" << residentToleranceKb << ")\n"
          << "  threads      first " << t1.low << ".." << t1.high << "  last " << t2.low << ".."
          << t2.high << "  (tolerance +" << countTolerance << ")\n"
          << "  descriptors  first " << d1.low << ".." << d1.high << "  last " << d2.low << ".."
          << d2.high << "  (tolerance +" << countTolerance << ")\n";
        return s.str();
    };
    std::cout << figures();
    ASSERT_GE(savesChecked, 3) << figures();
    ASSERT_GE(r1.low, 0) << "no samples in the first window";
    ASSERT_GE(r2.low, 0) << "no samples in the last window";
    // A sanitizer's quarantine and shadow memory grow with every allocation.
    if (std::string(E2E_SANITIZER).empty()) {
        EXPECT_LE(r2.high, r1.high + residentToleranceKb) << "resident memory grew";
    } else {
        std::cout << "resident memory not compared: a " << E2E_SANITIZER << " sanitizer build\n";
    }
    EXPECT_LE(t2.high, t1.high + countTolerance) << "threads grew";
    EXPECT_LE(d2.high, d1.high + countTolerance) << "open descriptors grew";
}

}  // namespace
}  // namespace e2e
