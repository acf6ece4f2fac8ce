// The round trip: a caller-ID burst made by the generator is streamed by
// the simulated device, recorded by the shipped recorder under its own
// Xvfb, and the four files it leaves are given to the shipped inspector.
// What comes out must be what went in: number, name, date, the standard,
// and the rate the burst was made at; for a call with rings and a line
// reversal, those events and where the message sat, on a page that a real
// browser (headless Chromium) opens.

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

// A run's folder, made afresh; when the test failed, what the programs said
// is shown and the folder kept, else it goes.
class RunFolder {
  public:
    explicit RunFolder(const std::string& name)
        : m_dir(fs::temp_directory_path() /
                ("callerid-inspect-round-trip-" + name + "-" + std::to_string(::getpid()))) {
        makeRunFolder(m_dir);
    }
    ~RunFolder() {
        if (testing::Test::HasFailure()) {
            std::cout << "---- recorder stderr\n"
                      << readFile(m_dir / "recorder.err") << "---- inspector output\n"
                      << readFile(m_dir / "inspect.out") << readFile(m_dir / "inspect.err")
                      << "---- kept in " << m_dir.string() << "\n";
        } else {
            fs::remove_all(m_dir);
        }
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const fs::path& path() const { return m_dir; }

  private:
    fs::path m_dir;
};

std::string scenario(int rate) {
    std::ostringstream s;
    s << "device ravdok\npath \"sim/hidraw0\"\nidentity supported\nreport-id 1\n"
      << "report-length 65\nplug 0 -\nrate " << rate << "\nsignal file \"signal.bin\"\n";
    return s.str();
}

// What the device delivered, and what the queue dropped when the recorder
// fell behind (both move a burst within the files), in samples a channel.
struct Delivered {
    long long samples = 0, dropped = 0;
};

// The plan's recording streamed by the simulated device at reportsPerSecond
// into the shipped recorder under an Xvfb of its own, once whole; then its
// window is closed. The four files land in dir/work.
void recordThroughTheRecorder(const fs::path& dir, const cidgen::Plan& plan, int reportsPerSecond,
                              Delivered& delivered) {
    const auto bytes = cidgen::interleave(cidgen::channels(plan));
    std::ofstream(dir / "signal.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir / "scenario") << scenario(reportsPerSecond);
    const std::size_t reports = bytes.size() / 4 / kSamplesPerReport;
    {
        Xvfb xvfb(dir);
        Process recorder({E2E_RECORDER}, recorderEnvironment(dir, xvfb.display()), dir / "work",
                         dir / "recorder.out", dir / "recorder.err");
        x11tools::Display display(xvfb.display());
        const auto window = display.waitForWindow(kTitle, 30s);
        ASSERT_TRUE(window) << "no recorder window within 30 s";
        // The whole stream once; what comes after it is the stream's quiet start again.
        const auto streamTime = std::chrono::milliseconds(1000 * reports / reportsPerSecond);
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& [conn, count] : readSimReportCounts(dir / "log"))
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
    for (const auto& e : readSimEvents(dir / "log"))
        if (e.name == "close") {
            delivered.samples += e.number("reports") * kSamplesPerReport;
            delivered.dropped += e.number("dropped") * kSamplesPerReport;
        }
}

// The shipped inspector, run in dir on the files in dir/work (as "work", so
// the page names no folder of this machine); its exit status, and its
// output parsed as JSON (it is run with --json).
int inspect(const fs::path& dir, const std::string& options, QJsonObject& json) {
    const std::string cmd = "cd '" + dir.string() + "' && '" + INSPECT_PROGRAM + "' --json " +
                            options + " work >inspect.out 2>inspect.err </dev/null";
    const int raw = std::system(cmd.c_str());
    QJsonParseError error;
    const auto doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(readFile(dir / "inspect.out")), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    json = doc.object();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

class RoundTrip : public testing::TestWithParam<Case> {};

TEST_P(RoundTrip, TheInspectorFindsWhatWasSent) {
    const auto& c = GetParam();
    const RunFolder run(c.name);
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.burstStart = 1.5;
    plan.seconds = 3.5;
    c.plan(plan);
    Delivered delivered;
    ASSERT_NO_FATAL_FAILURE(
        recordThroughTheRecorder(run.path(), plan, c.reportsPerSecond, delivered));

    QJsonObject root;
    EXPECT_EQ(inspect(run.path(), "--no-wav --no-png --no-html", root), c.exitStatus);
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
    EXPECT_NEAR(m["time_s"].toDouble(), plan.burstStart - (delivered.samples - kept) / plan.rate,
                0.05 + delivered.dropped / plan.rate)
        << delivered.samples << " samples delivered, " << kept << " kept, " << delivered.dropped
        << " dropped";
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

// Headless Chromium on a file, with a profile of its own and nothing that
// reaches out to the network; what it prints goes to dir/<name>.out.
int chromium(const fs::path& dir, const std::string& name, const std::vector<std::string>& what) {
    std::vector<std::string> argv = {CHROMIUM_EXECUTABLE,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir / (name + "-profile")).string()};
    argv.insert(argv.end(), what.begin(), what.end());
    Process browser(argv, currentEnvironment(), dir, dir / (name + ".out"), dir / (name + ".err"));
    const auto status = browser.waitExit(90s);
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A call as an exchange places it between the rings: a reversal, the first
// ring, the message, the second ring, on channel 1. The inspector must name
// them and where the message sat, and its page must show that in a browser.
TEST(RoundTripPage, ShowsTheCallInABrowser) {
    const RunFolder run("page");
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    plan.ringOnChannel0 = false;
    plan.seconds = 5.5;
    plan.steps = {{1, 0.105}};
    plan.rings = {{1, 0.3, 1.5}, {1, 3.8, 1.2}};
    plan.burstStart = 2.6;
    Delivered delivered;
    ASSERT_NO_FATAL_FAILURE(recordThroughTheRecorder(run.path(), plan, 1000, delivered));

    QJsonObject root;
    const fs::path page = run.path() / "page";
    EXPECT_EQ(inspect(run.path(), "--out page", root), 0);
    EXPECT_EQ(root["verdict"].toString(), "valid");
    EXPECT_EQ(root["files"].toObject()["html"].toString(), "report.html");
    const auto m = root["messages"].toArray()[0].toObject();
    EXPECT_EQ(m["placement"].toString(), "after-first-ring");
    EXPECT_TRUE(m["timing_ok"].toBool());
    // The events in their order, as planned (the stream may start over
    // before the window closes: a second copy would follow them).
    const char* planned[][2] = {
        {"step", "0.105"}, {"ring", "0.3"}, {"fsk", "2.6"}, {"ring", "3.8"}};
    const auto events = root["events"].toArray();
    ASSERT_GE(events.size(), 4);
    const double shift = (delivered.samples - root["samples"].toDouble()) / plan.rate;
    int rings = 0;
    for (int k = 0; k < events.size(); ++k) {
        const auto e = events[k].toObject();
        rings += e["kind"].toString() == "ring";
        if (k >= 4) continue;
        EXPECT_EQ(e["kind"].toString(), planned[k][0]);
        EXPECT_EQ(e["channel"].toInt(-1), 1);
        EXPECT_NEAR(e["start_s"].toDouble(), std::stod(planned[k][1]) - shift,
                    0.05 + delivered.dropped / plan.rate)
            << planned[k][0];
        if (e["kind"].toString() == "ring") {
            EXPECT_NEAR(e["frequency_hz"].toDouble(), 25, 0.5);
        }
    }

    // The DOM as the browser built it: the verdict, the number, and one
    // timeline entry per ring the inspector found.
    ASSERT_EQ(
        chromium(run.path(), "dom", {"--dump-dom", "file://" + (page / "report.html").string()}), 0)
        << readFile(run.path() / "dom.err");
    const auto dom = readFile(run.path() / "dom.out");
    EXPECT_NE(dom.find("id=\"verdict\" class=\"verdict valid\""), std::string::npos) << dom;
    EXPECT_NE(dom.find(root["reason"].toString().toHtmlEscaped().toStdString()), std::string::npos);
    EXPECT_NE(dom.find("<span class=\"number\">05321234567</span>"), std::string::npos);
    EXPECT_EQ(count(dom, "<li class=\"event ring\""), static_cast<std::size_t>(rings));
    EXPECT_EQ(count(dom, "<audio controls"), 4u);

    // And as it looks on a phone: the picture in the README comes from here.
    const fs::path screenshot = run.path() / "page.png";
    ASSERT_EQ(chromium(run.path(), "screenshot",
                       {"--window-size=412,1400", "--hide-scrollbars",
                        "--screenshot=" + screenshot.string(),
                        "file://" + (page / "report.html").string()}),
              0)
        << readFile(run.path() / "screenshot.err");
    EXPECT_EQ(readFile(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
    // tools/render-inspect-pictures.sh keeps the pictures for the README.
    if (const char* keep = std::getenv("CALLERID_INSPECT_PICTURES")) {
        const fs::path folder(keep);
        for (const auto& [from, to] : {std::pair{screenshot, "inspect-page.png"},
                                       std::pair{page / "overview.png", "inspect-overview.png"},
                                       std::pair{page / "burst-ch1-1.png", "inspect-burst.png"}})
            fs::copy_file(from, folder / to, fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace e2e
