// The page from a round trip, opened in a real browser: a call as an
// exchange places it between the rings goes through the shipped recorder,
// the shipped inspector names its events and where the message sat, and
// headless Chromium shows its page, its Content-Security-Policy blocking
// nothing of it. Chromium keeps both cores busy for
// seconds, so this program runs alone: beside it a recorder would fall
// behind its device and lose reports.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "progress_watch.h"
#include "recorder_run.h"
#include "round_trip.h"
#include "sim_log.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Headless Chromium on a file, with a profile of its own and nothing that
// reaches out to the network; what it prints goes to dir/<name>.out.
int chromium(const fs::path& dir, const std::string& name, const std::vector<std::string>& what) {
    std::vector<std::string> argv = {CHROMIUM_EXECUTABLE, "--headless", "--no-sandbox",
                                     "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     // The page's console (a blocked load among it) to .err.
                                     "--enable-logging=stderr", "--v=0",
                                     "--user-data-dir=" + (dir / (name + "-profile")).string()};
    argv.insert(argv.end(), what.begin(), what.end());
    Process browser(argv, currentEnvironment(), dir, dir / (name + ".out"), dir / (name + ".err"));
    // It writes its page or picture at the end, so only the time in all
    // tells a browser that hangs.
    const auto outcome = WatchUntilExit(browser, {.what = "headless Chromium (" + name + ")",
                                                  .progress = {dir / (name + ".err")},
                                                  .scanned = {},
                                                  .fatal = {},
                                                  .quiet = 90s,
                                                  .limit = 90s,
                                                  .lastLines = 10});
    if (!outcome.ended()) {
        ADD_FAILURE() << outcome.failure;
        return -1;
    }
    return WIFEXITED(*outcome.status) ? WEXITSTATUS(*outcome.status) : -1;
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
    ASSERT_NO_FATAL_FAILURE(RecordThroughTheRecorder(run.path(), plan, 1000, delivered));

    QJsonObject root;
    const fs::path page = run.path() / "page";
    EXPECT_EQ(RunInspector(run.path(), "--out page", root), 0);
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
    // Its Content-Security-Policy blocked nothing it holds.
    EXPECT_EQ(readFile(run.path() / "dom.err").find("Content Security Policy"), std::string::npos)
        << readFile(run.path() / "dom.err");

    // And as it looks on a phone: the picture in docs/support.md comes from here.
    const fs::path screenshot = run.path() / "page.png";
    ASSERT_EQ(chromium(run.path(), "screenshot",
                       {"--window-size=412,1400", "--hide-scrollbars",
                        "--screenshot=" + screenshot.string(),
                        "file://" + (page / "report.html").string()}),
              0)
        << readFile(run.path() / "screenshot.err");
    EXPECT_EQ(readFile(screenshot).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(readFile(run.path() / "screenshot.err").find("Content Security Policy"),
              std::string::npos);
    // The same page without its policy looks the same, pixel for pixel: the
    // policy lets the style and the pictures through.
    auto html = readFile(page / "report.html");
    const auto policy = html.find("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_NE(policy, std::string::npos);
    html.erase(policy, html.find('\n', policy) + 1 - policy);
    std::ofstream(page / "report-without-policy.html", std::ios::binary) << html;
    const fs::path unguarded = run.path() / "page-without-policy.png";
    ASSERT_EQ(chromium(run.path(), "unguarded",
                       {"--window-size=412,1400", "--hide-scrollbars",
                        "--screenshot=" + unguarded.string(),
                        "file://" + (page / "report-without-policy.html").string()}),
              0)
        << readFile(run.path() / "unguarded.err");
    EXPECT_TRUE(readFile(screenshot) == readFile(unguarded))
        << "the page looks otherwise without its Content-Security-Policy";
    // tools/render-inspect-pictures.sh keeps the pictures for docs/support.md.
    if (const char* keep = std::getenv("CALLERID_INSPECT_PICTURES")) {
        const fs::path folder(keep);
        for (const auto& [from, to] : {std::pair{screenshot, "inspect-page.png"},
                                       std::pair{page / "overview.svg", "inspect-overview.svg"},
                                       std::pair{page / "burst-ch1-1.svg", "inspect-burst.svg"}})
            fs::copy_file(from, folder / to, fs::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace e2e
