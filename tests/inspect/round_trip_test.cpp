// The round trip: a caller-ID burst made by the generator is streamed by
// the simulated device, recorded by the shipped recorder under its own
// Xvfb, and the four files it leaves are given to the shipped inspector.
// What comes out must be what went in: number, name, date, the standard,
// and the rate the burst was made at.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "caller_id_burst.h"
#include "recorder_run.h"
#include "sim_log.h"
#include "x11_window.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kTitle = "Ravdok CallerID Cihazlar için sorun kaydedici";
constexpr std::size_t kSamplesPerReport = 16;  // 64 data bytes, four channels

struct Case {
    const char* name;
    std::function<void(cidgen::Plan&)> plan;
    int reportsPerSecond;  // how fast the simulated device streams
    const char* verdict;
    int exitStatus;
    const char* standard;  // nullptr: no message
};

class RoundTrip : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("callerid-inspect-round-trip-" + std::string(GetParam().name) + "-" +
                 std::to_string(::getpid()));
        makeRunFolder(m_dir);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::cout << "---- recorder stderr\n"
                      << readFile(m_dir / "recorder.err") << "---- inspector output\n"
                      << readFile(m_dir / "inspect.out") << readFile(m_dir / "inspect.err")
                      << "---- kept in " << m_dir.string() << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }

    fs::path m_dir;
};

std::string scenario(int rate) {
    std::ostringstream s;
    s << "device ravdok\npath \"sim/hidraw0\"\nidentity supported\nreport-id 1\n"
      << "report-length 65\nplug 0 -\nrate " << rate << "\nsignal file \"signal.bin\"\n";
    return s.str();
}

TEST_P(RoundTrip, TheInspectorFindsWhatWasSent) {
    const auto& c = GetParam();
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.burstStart = 1.5;
    plan.seconds = 3.5;
    c.plan(plan);
    const auto bytes = cidgen::interleave(cidgen::channels(plan));
    std::ofstream(m_dir / "signal.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(m_dir / "scenario") << scenario(c.reportsPerSecond);
    const std::size_t reports = bytes.size() / 4 / kSamplesPerReport;

    {
        Xvfb xvfb(m_dir);
        Process recorder({E2E_RECORDER}, recorderEnvironment(m_dir, xvfb.display()), m_dir / "work",
                         m_dir / "recorder.out", m_dir / "recorder.err");
        x11tools::Display display(xvfb.display());
        const auto window = display.waitForWindow(kTitle, 30s);
        ASSERT_TRUE(window) << "no recorder window within 30 s";
        // The whole stream once; what comes after it is the stream's quiet start again.
        const auto streamTime = std::chrono::milliseconds(1000 * reports / c.reportsPerSecond);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& [conn, count] : readSimReportCounts(m_dir / "log"))
                    if (count >= reports) return true;
                return false;
            },
            streamTime * 3 + 20s))
            << "the device did not deliver " << reports << " reports";
        ASSERT_TRUE(display.requestClose(*window));
        const auto status = recorder.waitExit(20s);
        ASSERT_TRUE(status) << "the recorder did not end within 20 s";
        ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
    // What the device delivered, and what the queue dropped when the
    // recorder fell behind (both move the burst within the files).
    long long delivered = 0, dropped = 0;
    for (const auto& e : readSimEvents(m_dir / "log"))
        if (e.name == "close") {
            delivered += e.number("reports") * kSamplesPerReport;
            dropped += e.number("dropped") * kSamplesPerReport;
        }

    const std::string cmd = std::string("'") + INSPECT_PROGRAM + "' --json --no-wav --no-png '" +
                            (m_dir / "work").string() + "' >'" + (m_dir / "inspect.out").string() +
                            "' 2>'" + (m_dir / "inspect.err").string() + "' </dev/null";
    const int raw = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), c.exitStatus);

    QJsonParseError error;
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(m_dir / "inspect.out")), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    const auto root = doc.object();
    EXPECT_EQ(root["verdict"].toString().toStdString(), c.verdict);
    const auto rate = root["rate"].toObject();
    if (plan.withBurst) {
        EXPECT_NEAR(rate["hz"].toDouble(), plan.rate, plan.rate * 0.002)
            << rate["method"].toString().toStdString();
    } else {
        EXPECT_EQ(rate["method"].toString(), "default");
    }
    const auto messages = root["messages"].toArray();
    if (!c.standard) {
        EXPECT_TRUE(messages.isEmpty());
        return;
    }
    // The device starts the stream over after its end; when the window's
    // close comes late, a second copy of the burst is in the files too.
    ASSERT_GE(messages.size(), 1);
    for (const auto& message : messages) {
        const auto m = message.toObject();
        EXPECT_EQ(m["channel"].toInt(-1), plan.channel);
        EXPECT_EQ(m["standard"].toString().toStdString(), c.standard);
        EXPECT_EQ(m["number"].toString().toStdString(), plan.message.number);
        EXPECT_EQ(m["checksum_ok"].toBool(), !plan.breakChecksum);
        if (plan.standard != cidgen::Standard::Dtmf) {
            EXPECT_EQ(m["name"].toString().toStdString(), plan.message.name);
            EXPECT_EQ(m["datetime"].toString().toStdString(), plan.message.datetime);
        }
    }
    const auto m = messages[0].toObject();
    // Where the burst sits in the kept minute: counted from the stream's
    // start, less what the recorder let go when the stream was longer.
    const double kept = root["samples"].toDouble();
    EXPECT_NEAR(m["time_s"].toDouble(), plan.burstStart - (delivered - kept) / plan.rate,
                0.05 + dropped / plan.rate)
        << delivered << " samples delivered, " << kept << " kept, " << dropped << " dropped";
}

using S = cidgen::Standard;
INSTANTIATE_TEST_SUITE_P(
    Cases, RoundTrip,
    testing::Values(Case{"v23", [](cidgen::Plan&) {}, 1000, "valid", 0, "V.23"},
                    Case{"bell202", [](cidgen::Plan& p) { p.standard = S::Bell202; }, 1000, "valid",
                         0, "Bell 202"},
                    Case{"dtmf",
                         [](cidgen::Plan& p) {
                             p.standard = S::Dtmf;
                             p.channel = 2;
                         },
                         1000, "valid", 0, "DTMF"},
                    Case{"broken_checksum", [](cidgen::Plan& p) { p.breakChecksum = true; }, 1000,
                         "corrupt", 1, "V.23"},
                    Case{"no_burst", [](cidgen::Plan& p) { p.withBurst = false; }, 1000, "no-burst",
                         1, nullptr},
                    // A device that streams 445 reports a second: 7120 samples a second.
                    Case{"device_at_7120", [](cidgen::Plan& p) { p.rate = 7120; }, 445, "valid", 0,
                         "V.23"},
                    // Longer than the recorder keeps: the burst near the end stays.
                    Case{"longer_than_kept",
                         [](cidgen::Plan& p) {
                             p.seconds = 62;
                             p.burstStart = 58;
                             p.channel = 3;
                         },
                         2000, "valid", 0, "V.23"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
