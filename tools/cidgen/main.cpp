// cidgen: writes a simulator signal file (four interleaved channels, one
// byte a sample) in which one channel carries a caller-ID burst.

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "caller_id_burst.h"

namespace {

const char* const kUsage =
    "usage: cidgen [--standard v23|bell202|dtmf] [--number N] [--name TEXT] [--date MMDDHHMM]\n"
    "              [--rate HZ] [--seconds S] [--channel 0-3] [--at S] [--no-burst]\n"
    "              [--break-checksum] [--seed N] [--ring C:START:SECONDS[:HZ]]...\n"
    "              [--step C:AT]... [--alert C:START]...\n"
    "              [--ring-indicator C:START:SECONDS[:HZ[:DUTY]]]... OUTPUT\n"
    "  --ring, --step, --alert and --ring-indicator put line events on channel C\n"
    "  (times in seconds); with any of them, channel 0's ring before the burst is\n"
    "  left out. A ring indicator is a ring as an opto-coupler reports it: on/off\n"
    "  pulses, one a cycle (25 Hz unless given), on for DUTY per cent of each (50).\n";

bool toDouble(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && *end == 0;
}

// "C:A:B…" as a channel and at least `least`, at most `most` numbers.
bool channelAndNumbers(const std::string& s, std::size_t least, std::size_t most, int& channel,
                       std::vector<double>& numbers) {
    std::vector<double> all;
    std::size_t from = 0;
    for (;;) {
        const auto colon = s.find(':', from);
        double v = 0;
        if (!toDouble(s.substr(from, colon - from), v)) return false;
        all.push_back(v);
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (all.size() < least + 1 || all.size() > most + 1) return false;
    if (all[0] < 0 || all[0] > 3 || all[0] != int(all[0])) return false;
    channel = int(all[0]);
    numbers.assign(all.begin() + 1, all.end());
    return std::all_of(numbers.begin(), numbers.end(), [](double v) { return v >= 0; });
}

}  // namespace

int main(int argc, char** argv) {
    cidgen::Plan plan;
    plan.message = {"05321234567", "AYSE YILMAZ", "12160930"};
    std::string output;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        const auto next = [&](std::string& v) {
            if (i + 1 >= args.size()) return false;
            v = args[++i];
            return true;
        };
        std::string v;
        double d = 0;
        bool ok = true;
        if (a == "--standard") {
            ok = next(v);
            if (v == "v23")
                plan.standard = cidgen::Standard::V23;
            else if (v == "bell202")
                plan.standard = cidgen::Standard::Bell202;
            else if (v == "dtmf")
                plan.standard = cidgen::Standard::Dtmf;
            else
                ok = false;
        } else if (a == "--number") {
            ok = next(plan.message.number);
        } else if (a == "--name") {
            ok = next(plan.message.name);
        } else if (a == "--date") {
            ok = next(plan.message.datetime);
        } else if (a == "--rate") {
            ok = next(v) && toDouble(v, plan.rate) && plan.rate >= 1000 && plan.rate <= 100000;
        } else if (a == "--seconds") {
            ok = next(v) && toDouble(v, plan.seconds) && plan.seconds > 0 && plan.seconds <= 600;
        } else if (a == "--at") {
            ok = next(v) && toDouble(v, plan.burstStart) && plan.burstStart >= 0;
        } else if (a == "--channel") {
            ok = next(v) && toDouble(v, d) && d >= 0 && d <= 3 && d == int(d);
            plan.channel = int(d);
        } else if (a == "--seed") {
            ok = next(v) && toDouble(v, d) && d >= 0;
            plan.seed = static_cast<std::uint32_t>(d);
        } else if (a == "--ring") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 2, 3, c, n) && n[1] > 0;
            if (ok) plan.rings.push_back({c, n[0], n[1], n.size() > 2 ? n[2] : 25.0});
        } else if (a == "--step") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 1, 1, c, n);
            if (ok) plan.steps.push_back({c, n[0]});
        } else if (a == "--alert") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 1, 1, c, n);
            if (ok) plan.alerts.push_back({c, n[0]});
        } else if (a == "--ring-indicator") {
            int c = 0;
            std::vector<double> n;
            ok = next(v) && channelAndNumbers(v, 2, 4, c, n) && n[1] > 0 &&
                 (n.size() < 3 || n[2] > 0) && (n.size() < 4 || (n[3] >= 1 && n[3] <= 99));
            if (ok)
                plan.ringIndicators.push_back(
                    {c, n[0], n[1], n.size() > 2 ? n[2] : 25.0, n.size() > 3 ? n[3] / 100 : 0.5});
        } else if (a == "--no-burst") {
            plan.withBurst = false;
        } else if (a == "--break-checksum") {
            plan.breakChecksum = true;
        } else if (!a.empty() && a[0] != '-' && output.empty()) {
            output = a;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "cidgen: bad argument " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (!plan.rings.empty() || !plan.steps.empty() || !plan.alerts.empty() ||
        !plan.ringIndicators.empty())
        plan.ringOnChannel0 = false;
    if (output.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        const auto bytes = cidgen::interleave(cidgen::channels(plan));
        std::ofstream out(output, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::cerr << "cidgen: " << output << ": could not be written\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "cidgen: " << e.what() << "\n";
        return 2;
    }
    return 0;
}
