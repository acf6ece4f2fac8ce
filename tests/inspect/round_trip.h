#pragma once
// The inspector's round trip, step by step: a recording made by the burst
// generator streamed by the simulated device into the shipped recorder
// under an Xvfb of its own, then the shipped inspector on the four files the
// recorder leaves. The steps report failures through GoogleTest; wrap a call
// in ASSERT_NO_FATAL_FAILURE to stop at the first.

#include <QJsonObject>
#include <filesystem>
#include <string>

#include "caller_id_burst.h"

namespace e2e {

// A run's folder, made afresh (work/, log/, runtime/); when the test failed,
// what the programs said is shown and the folder kept, else it goes.
class RunFolder {
  public:
    explicit RunFolder(const std::string& name);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;
    const std::filesystem::path& path() const { return m_dir; }

  private:
    std::filesystem::path m_dir;
};

// What the device delivered, and what the queue dropped when the recorder
// fell behind (both move a burst within the files), in samples a channel.
struct Delivered {
    long long samples = 0, dropped = 0;
};

// The plan's recording streamed by the simulated device at reportsPerSecond
// into the shipped recorder, once whole; then its window is closed. The four
// files land in dir/work.
void RecordThroughTheRecorder(const std::filesystem::path& dir, const cidgen::Plan& plan,
                              int reportsPerSecond, Delivered& delivered);

// The shipped inspector, run in dir on the files in dir/work (as "work", so
// its page names no folder of this machine), with --json and the options
// given; its exit status, and its output parsed.
int RunInspector(const std::filesystem::path& dir, const std::string& options, QJsonObject& json);

}  // namespace e2e
