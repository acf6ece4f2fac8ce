#include "inspect/page/page_api.h"

#include <array>
#include <span>
#include <string>
#include <vector>

#include "inspect/program/exit_status.h"
#include "inspect/reading/file_order.h"
#include "inspect/verdict/analysis.h"
#include "inspect/writers/pictures.h"
#include "inspect/writers/report.h"
#include "inspect/writers/wav_output.h"

namespace {

struct NamedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// The page's one case. The page calls from one thread, its own.
struct Case {
    std::vector<NamedFile> files;
    std::array<std::string, 8> outputs;  // by CidOutput
};

Case& theCase() {
    static Case c;
    return c;
}

// The same words as the program's for the same mistake, less the folder a
// page cannot be given.
std::string countError(std::size_t given) {
    return "give exactly four files, sinyal0.dat to sinyal3.dat, or a zip that holds them (" +
           std::to_string(given) + " given)";
}

std::variant<inspect::SignalSet, inspect::InputError> readCase(const Case& c) {
    if (c.files.size() != inspect::kChannels)
        return inspect::InputError{countError(c.files.size())};
    std::vector<std::string> names;
    for (const auto& f : c.files) names.push_back(f.name);
    const auto order = inspect::ChannelOrder(names);
    std::array<std::span<const std::uint8_t>, inspect::kChannels> spans;
    std::array<std::string, inspect::kChannels> channelNames;
    for (int ch = 0; ch < inspect::kChannels; ++ch) {
        spans[ch] = c.files[order[ch]].bytes;
        channelNames[ch] = c.files[order[ch]].name;
    }
    return inspect::ReadSignalSet(spans, channelNames);
}

}  // namespace

extern "C" {

void cid_reset() { theCase() = {}; }

void cid_add_file(const char* name, std::size_t nameSize, const std::uint8_t* bytes,
                  std::size_t size) {
    theCase().files.push_back(
        {std::string(name, nameSize), std::vector<std::uint8_t>(bytes, bytes + size)});
}

int cid_analyse(double rate) {
    auto& c = theCase();
    c.outputs = {};
    auto loaded = readCase(c);
    if (auto* e = std::get_if<inspect::InputError>(&loaded)) {
        c.outputs[kCidError] = e->message;
        return inspect::kExitBadInput;
    }
    const auto& set = std::get<inspect::SignalSet>(loaded);
    const auto analysis =
        inspect::Analyse(set, rate > 0 ? std::optional<double>(rate) : std::nullopt);

    // The JSON says what the program's says when it writes no files; the
    // page's players and pictures are its own.
    inspect::OutputFiles none;
    none.pulseview = inspect::PulseViewCommand(set, analysis.rate.hz);
    c.outputs[kCidJson] = inspect::JsonReport(analysis, set, none);
    c.outputs[kCidText] = inspect::TextReport(analysis, set, none);
    inspect::OutputFiles page = none;
    std::vector<inspect::EmbeddedPicture> pictures;
    for (const auto& p : inspect::DrawPictures(analysis, set))
        pictures.push_back({p.caption, p.svg});
    for (int ch = 0; ch < inspect::kChannels; ++ch) {
        page.wav.push_back("sinyal" + std::to_string(ch) + ".wav");
        c.outputs[kCidWav0 + ch] = inspect::WavBytes(analysis.at8k[ch]);
    }
    c.outputs[kCidHtml] = inspect::HtmlReport(analysis, set, page, pictures);
    return inspect::ExitStatus(analysis.verdict);
}

const std::uint8_t* cid_output(int which) {
    if (which < 0 || which >= static_cast<int>(theCase().outputs.size())) return nullptr;
    return reinterpret_cast<const std::uint8_t*>(theCase().outputs[which].data());
}

std::size_t cid_output_size(int which) {
    if (which < 0 || which >= static_cast<int>(theCase().outputs.size())) return 0;
    return theCase().outputs[which].size();
}

}  // extern "C"
