#include "round_trip.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonDocument>
#include <fstream>
#include <iostream>
#include <sstream>

#include "recorder_run.h"
#include "sim_log.h"
#include "x11_window.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kTitle = "Ravdok CallerID Cihazlar için sorun kaydedici";
constexpr std::size_t kSamplesPerReport = 16;  // 64 data bytes, four channels

std::string scenario(int rate) {
    std::ostringstream s;
    s << "device ravdok\npath \"sim/hidraw0\"\nidentity supported\nreport-id 1\n"
      << "report-length 65\nplug 0 -\nrate " << rate << "\nsignal file \"signal.bin\"\n";
    return s.str();
}

}  // namespace

RunFolder::RunFolder(const std::string& name)
    : m_dir(fs::temp_directory_path() /
            ("callerid-inspect-round-trip-" + name + "-" + std::to_string(::getpid()))) {
    makeRunFolder(m_dir);
}

RunFolder::~RunFolder() {
    if (testing::Test::HasFailure()) {
        std::cout << "---- recorder stderr\n"
                  << readFile(m_dir / "recorder.err") << "---- inspector output\n"
                  << readFile(m_dir / "inspect.out") << readFile(m_dir / "inspect.err")
                  << "---- kept in " << m_dir.string() << "\n";
    } else {
        fs::remove_all(m_dir);
    }
}

void RecordThroughTheRecorder(const fs::path& dir, const cidgen::Plan& plan, int reportsPerSecond,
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

int RunInspector(const fs::path& dir, const std::string& options, QJsonObject& json) {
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

}  // namespace e2e
