// callerid-inspect: what a support engineer runs on the four signal files a
// user sent. Exit status 0 when a valid caller-ID message was decoded, 1
// when none was, 2 for bad input.

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "inspect/analysis.h"
#include "inspect/command_line.h"
#include "inspect/pictures.h"
#include "inspect/report.h"
#include "inspect/signal_set.h"
#include "inspect/wav_output.h"

namespace fs = std::filesystem;

namespace {

// Says why a file could not be written; false then.
bool reportWriteFailure(const std::string& what) {
    std::cerr << "callerid-inspect: " << what << "\n";
    return false;
}

// The four channels as 8 kHz WAVs; false when one could not be written.
bool writeWavs(const fs::path& folder, const inspect::Analysis& analysis,
               inspect::OutputFiles& out) {
    bool written = true;
    for (int c = 0; c < inspect::kChannels; ++c) {
        const auto name = "sinyal" + std::to_string(c) + ".wav";
        const auto error = inspect::WriteWav(folder / name, analysis.at8k[c]);
        if (error.empty()) {
            out.wav.push_back(name);
        } else {
            written = reportWriteFailure(error);
        }
    }
    return written;
}

// The overview and one picture per burst; false when one could not be written.
bool writePictures(const fs::path& folder, const inspect::Analysis& analysis,
                   const inspect::SignalSet& set, inspect::OutputFiles& out, char** argv) {
    // Pictures need fonts, and fonts a platform; none needs a display.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    bool written = true;
    const auto save = [&](const QImage& image, const std::string& name) {
        if (image.save(QString::fromStdString((folder / name).string()), "PNG")) {
            out.png.push_back(name);
        } else {
            written = reportWriteFailure((folder / name).string() + ": could not be written");
        }
    };
    save(inspect::DrawOverview(analysis, set), "overview.png");
    for (int c = 0; c < inspect::kChannels; ++c) {
        for (std::size_t b = 0; b < analysis.channels[c].stats.bursts.size(); ++b) {
            save(inspect::DrawBurst(analysis, set, c, b),
                 "burst-ch" + std::to_string(c) + "-" + std::to_string(b + 1) + ".png");
        }
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = inspect::ParseCommandLine(args);
    if (auto* e = std::get_if<inspect::UsageError>(&parsed)) {
        std::cerr << "callerid-inspect: " << e->message << "\n" << inspect::Usage();
        return 2;
    }
    const auto& options = std::get<inspect::Options>(parsed);
    if (options.help) {
        std::cout << inspect::Usage();
        return 0;
    }
    auto loaded = inspect::LoadSignalSet(options.inputs);
    if (auto* e = std::get_if<inspect::InputError>(&loaded)) {
        std::cerr << "callerid-inspect: " << e->message << "\n";
        return 2;
    }
    const auto& set = std::get<inspect::SignalSet>(loaded);
    const auto analysis = inspect::Analyse(set, options.rate);

    inspect::OutputFiles out;
    out.pulseview = inspect::PulseViewCommand(set, analysis.rate.hz);
    bool outputFailed = false;
    if (options.wav || options.png) {
        const fs::path folder = options.out.value_or(inspect::DefaultOutputFolder(options.inputs));
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            std::cerr << "callerid-inspect: cannot make the output folder " << folder.string()
                      << ": " << (ec ? ec.message() : "a file is in the way")
                      << " (choose another with --out)\n";
            outputFailed = true;
        } else {
            out.folder = folder.string();
            if (options.wav && !writeWavs(folder, analysis, out)) outputFailed = true;
            if (options.png && !writePictures(folder, analysis, set, out, argv))
                outputFailed = true;
        }
    }
    std::cout << (options.json ? inspect::JsonReport(analysis, set, out)
                               : inspect::TextReport(analysis, set, out));
    if (outputFailed) return 2;
    return analysis.verdict == inspect::Verdict::Valid ? 0 : 1;
}
