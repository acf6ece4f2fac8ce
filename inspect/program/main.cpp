// callerid-inspect: what a support engineer runs on the four signal files a
// user sent. Exit status 0 when a valid caller-ID message was decoded, 1
// when none was, 2 for bad input.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "inspect/program/command_line.h"
#include "inspect/program/exit_status.h"
#include "inspect/program/signal_files.h"
#include "inspect/verdict/analysis.h"
#include "inspect/writers/pictures.h"
#include "inspect/writers/report.h"
#include "inspect/writers/wav_output.h"

namespace fs = std::filesystem;

namespace {

// Says why a file could not be written; false then.
bool reportWriteFailure(const std::string& what) {
    std::cerr << "callerid-inspect: " << what << "\n";
    return false;
}

// Writes bytes to a file; false (and a line on the standard error) when it
// fails, a full disk included. The bytes go to NAME.part first and take
// the name only once all of them are written: a page or a WAV cut short
// would pass for a whole one.
bool writeFile(const fs::path& path, const std::string& bytes) {
    fs::path part = path;
    part += ".part";
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    if (file) file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file) file.close();
    std::error_code ec;
    if (file) fs::rename(part, path, ec);
    if (file && !ec) return true;
    fs::remove(part, ec);
    return reportWriteFailure(path.string() + ": could not be written");
}

// The four channels as 8 kHz WAVs; false when one could not be written.
bool writeWavs(const fs::path& folder, const inspect::Analysis& analysis,
               inspect::OutputFiles& out) {
    bool written = true;
    for (int c = 0; c < inspect::kChannels; ++c) {
        const auto name = "sinyal" + std::to_string(c) + ".wav";
        if (writeFile(folder / name, inspect::WavBytes(analysis.at8k[c]))) {
            out.wav.push_back(name);
        } else {
            written = false;
        }
    }
    return written;
}

// The pictures as SVG files (unless --no-pictures) and for the page; false
// when a file could not be written.
bool writePictures(const fs::path& folder, const std::vector<inspect::Picture>& pictures,
                   bool files, inspect::OutputFiles& out,
                   std::vector<inspect::EmbeddedPicture>& embedded) {
    bool written = true;
    for (const auto& p : pictures) {
        embedded.push_back({p.caption, p.svg});
        if (!files) continue;
        if (writeFile(folder / p.name, p.svg)) {
            out.pictures.push_back(p.name);
        } else {
            written = false;
        }
    }
    return written;
}

// The WAVs, the pictures and the page, as the options ask, in the output
// folder; false when the folder or a file could not be written.
bool writeOutputs(const inspect::Options& options, const inspect::Analysis& analysis,
                  const inspect::SignalSet& set, inspect::OutputFiles& out) {
    const fs::path folder = options.out.value_or(inspect::DefaultOutputFolder(options.inputs));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder))
        return reportWriteFailure("cannot make the output folder " + folder.string() + ": " +
                                  (ec ? ec.message() : "a file is in the way") +
                                  " (choose another with --out)");
    out.folder = folder.string();
    bool written = !options.wav || writeWavs(folder, analysis, out);
    std::vector<inspect::EmbeddedPicture> embedded;
    if (options.pictures || options.html)
        written &= writePictures(folder, inspect::DrawPictures(analysis, set), options.pictures,
                                 out, embedded);
    if (options.html) {
        const std::string name = "report.html";
        if (writeFile(folder / name, inspect::HtmlReport(analysis, set, out, embedded))) {
            out.html = name;
        } else {
            written = false;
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
        return inspect::kExitBadInput;
    }
    const auto& options = std::get<inspect::Options>(parsed);
    if (options.help) {
        std::cout << inspect::Usage();
        return 0;
    }
    auto loaded = inspect::LoadSignalSet(options.inputs);
    if (auto* e = std::get_if<inspect::InputError>(&loaded)) {
        std::cerr << "callerid-inspect: " << e->message << "\n";
        return inspect::kExitBadInput;
    }
    const auto& set = std::get<inspect::SignalSet>(loaded);
    const auto analysis = inspect::Analyse(set, options.rate);

    inspect::OutputFiles out;
    out.pulseview = inspect::PulseViewCommand(set, analysis.rate.hz);
    const bool outputFailed = (options.wav || options.pictures || options.html) &&
                              !writeOutputs(options, analysis, set, out);
    std::cout << (options.json ? inspect::JsonReport(analysis, set, out)
                               : inspect::TextReport(analysis, set, out));
    if (outputFailed) return inspect::kExitBadInput;
    return inspect::ExitStatus(analysis.verdict);
}
