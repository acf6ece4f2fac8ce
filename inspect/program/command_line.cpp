#include "inspect/program/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace inspect {

std::string Usage() {
    return "usage: callerid-inspect [--rate auto|HZ] [--out DIR] [--json] [--no-wav]\n"
           "                        [--no-pictures] [--no-html] DIR|FILE...\n"
           "  DIR holds sinyal0.dat ... sinyal3.dat, or give the four files.\n"
           "  Exit status: 0 a valid caller-ID message decoded, 1 none, 2 bad input.\n";
}

std::variant<Options, UsageError> ParseCommandLine(const std::vector<std::string>& args) {
    Options o;
    bool optionsOver = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsOver || a.empty() || a[0] != '-' || a == "-") {
            o.inputs.emplace_back(a);
            continue;
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--") {
            optionsOver = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--no-wav") {
            o.wav = false;
        } else if (a == "--no-pictures" || a == "--no-png") {  // the pictures were PNGs once
            o.pictures = false;
        } else if (a == "--no-html") {
            o.html = false;
        } else if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--rate") {
            const auto v = value();
            if (!v) return UsageError{"--rate needs a value: auto or samples per second"};
            if (*v == "auto") {
                o.rate.reset();
                continue;
            }
            errno = 0;
            char* end = nullptr;
            const double hz = std::strtod(v->c_str(), &end);
            if (errno || end == v->c_str() || *end || !std::isfinite(hz) || hz < 1000 ||
                hz > 100000)
                return UsageError{"--rate " + *v +
                                  ": not a rate (auto, or samples per second, 1000 to 100000)"};
            o.rate = hz;
        } else if (a == "--out") {
            const auto v = value();
            if (!v || v->empty()) return UsageError{"--out needs a folder"};
            o.out = *v;
        } else {
            return UsageError{"unknown option " + a};
        }
    }
    if (!o.help && o.inputs.empty())
        return UsageError{"no input: give a folder or the four sinyalN.dat files"};
    return o;
}

std::filesystem::path DefaultOutputFolder(const std::vector<std::filesystem::path>& inputs) {
    if (inputs.size() == 1) {
        auto p = inputs[0].lexically_normal();
        if (p.has_filename() == false) p = p.parent_path();
        if (p.empty() || p == ".") p = std::filesystem::current_path();
        return p.parent_path() / (p.filename().string() + "-inspect");
    }
    return inputs.at(0).parent_path() / "inspect";
}

}  // namespace inspect
