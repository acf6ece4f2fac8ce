#pragma once
// callerid-inspect [--rate auto|HZ] [--out DIR] [--json] [--no-wav] [--no-pictures]
//                  [--no-html] DIR|FILE…

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace inspect {

struct Options {
    std::optional<double> rate;  // nothing: estimate it
    std::optional<std::filesystem::path> out;
    bool json = false;
    bool wav = true;
    bool pictures = true;  // overview.svg and a zoom of each burst
    bool html = true;      // report.html, the page with everything in it
    bool help = false;
    std::vector<std::filesystem::path> inputs;
};

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args);
std::string Usage();

// Where the output files go unless --out says: a folder beside the input
// (for the folder "rec", "rec-inspect"; for files, "inspect" beside them).
std::filesystem::path DefaultOutputFolder(const std::vector<std::filesystem::path>& inputs);

}  // namespace inspect
