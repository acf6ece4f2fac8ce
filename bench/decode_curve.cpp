// decode_curve: how often the inspector gets a caller-ID number right, and
// how often multimon-ng does on the same line, over a grid of line
// conditions (the line model, tools/cidgen/line_model.h) × standards.
//
// Each case is a random number (and, for FSK, a random name and date), a
// random box rate from 6950 to 7450 samples/s, a random channel and burst
// start, all from the seed. The inspector gets the four channels as the
// recorder saves them (8-bit, block DC removal) and is not told the rate;
// multimon-ng gets the line before the box, at 22050 Hz as it wants its raw
// input. Both are scored alike: the whole number exact. For the inspector,
// "wrong-valid" counts the cases whose verdict is valid with a wrong number
// (a withheld or missing one included) or, for FSK, a wrong name or date.
//
//   tools/decode-curve.sh [--cases N] [--jobs N] [--standards v23,bell202,dtmf]
//                         [--rows NAME,...] [--seed N] [--no-multimon] [--list]
//
// Not a CTest test: it measures, it does not judge. The workers are
// processes, not threads: the inspector's FFT plans are made as it goes,
// and FFTW's planner may run on one thread at a time only.

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caller_id_burst.h"
#include "inspect/verdict/analysis.h"
#include "line_model.h"

namespace {

using cidgen::Standard;

struct Row {
    std::string name;   // for --rows
    std::string label;  // for the table
    cidgen::LineModel model;
    double amplitude = 30;  // the burst's peak, in sample steps
    std::optional<double> snr() const { return model.snrDb; }
};

// At 30 steps a burst keeps clear of the rails with 0 dB of noise or hum
// on it (the channel sits at 148); every condition but the noise itself
// is taken at 20 dB.
std::vector<Row> allRows() {
    std::vector<Row> rows;
    for (double snr : {20, 14, 12, 10, 8, 6, 4, 2, 0, -2, -4, -6}) {
        Row r{"snr" + std::to_string(int(snr)), "SNR " + std::to_string(int(snr)) + " dB", {}};
        r.model.snrDb = snr;
        rows.push_back(r);
    }
    const auto at20 = [&](std::string name, std::string label, auto change) {
        Row r{std::move(name), std::move(label), {}};
        r.model.snrDb = 20;
        change(r);
        rows.push_back(r);
    };
    at20("twist-6", "twist -6 dB (space; DTMF high)", [](Row& r) { r.model.tones.twistDb = -6; });
    at20("twist-10", "twist -10 dB", [](Row& r) { r.model.tones.twistDb = -10; });
    at20("twist+6", "twist +6 dB", [](Row& r) { r.model.tones.twistDb = 6; });
    at20("level3", "peak 3 steps", [](Row& r) { r.amplitude = 3; });
    at20("hum50", "50 Hz hum 0 dB", [](Row& r) { r.model.humDb = 0; });
    at20("hum60", "60 Hz hum 0 dB", [](Row& r) {
        r.model.humDb = 0;
        r.model.humHz = 60;
    });
    at20("offset+1.5", "tones +1.5 %", [](Row& r) { r.model.tones.frequencyPercent = 1.5; });
    at20("offset-1.5", "tones -1.5 %", [](Row& r) { r.model.tones.frequencyPercent = -1.5; });
    // A sender's clock and its tones off on their own (a box must cope with
    // ±4 % of bit rate at nominal tones, and ±3 % of tones at a nominal bit
    // rate); the inspector reports either beyond the standard's tolerance.
    at20("baud+4", "bit rate +4 %", [](Row& r) { r.model.tones.bitRatePercent = 4; });
    at20("baud-4", "bit rate -4 %", [](Row& r) { r.model.tones.bitRatePercent = -4; });
    at20("baud+2.6", "bit rate +2.6 %", [](Row& r) { r.model.tones.bitRatePercent = 2.6; });
    at20("tones+3", "tones +3 %", [](Row& r) { r.model.tones.frequencyPercent = 3; });
    at20("tones-3", "tones -3 %", [](Row& r) { r.model.tones.frequencyPercent = -3; });
    return rows;
}

const char* standardName(Standard s) {
    switch (s) {
        case Standard::V23:
            return "V.23";
        case Standard::Bell202:
            return "Bell 202";
        case Standard::Dtmf:
            return "DTMF";
    }
    return "";
}

// FNV-1a: a row's seed stays the same whichever rows are picked.
std::uint32_t hashName(const std::string& s) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

struct Options {
    int cases = 20;
    int jobs = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Standard> standards{Standard::V23, Standard::Bell202, Standard::Dtmf};
    std::vector<Row> rows = allRows();
    std::uint32_t seed = 1;
    std::string multimon = "multimon-ng";  // empty: not run
};

struct Outcome {
    bool ours = false, wrongValid = false, multimon = false;
};

cidgen::Plan makePlan(const Row& row, Standard standard, std::mt19937& random) {
    const auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    const auto integer = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    cidgen::Plan p;
    p.standard = standard;
    p.rate = uniform(6950, 7450);
    p.channel = integer(0, 3);
    p.burstStart = uniform(0.4, 0.8);
    p.seconds = p.burstStart + 2.5;  // the longest burst, 15 DTMF digits, is under 2 s
    p.amplitude = row.amplitude;
    p.noise = 0;  // the line's noise is the condition; the box adds its quantization
    // (spandsp cannot send a field of exactly 16 bytes: 15 at most here)
    const int digits = integer(6, 15);
    for (int i = 0; i < digits; ++i) p.message.number += char('0' + integer(0, 9));
    if (standard != Standard::Dtmf) {
        const int letters = integer(3, 15);
        for (int i = 0; i < letters; ++i)
            p.message.name += i > 0 && integer(0, 5) == 0 ? ' ' : char('A' + integer(0, 25));
        char date[9];
        std::snprintf(date, sizeof date, "%02d%02d%02d%02d", integer(1, 12), integer(1, 28),
                      integer(0, 23), integer(0, 59));
        p.message.datetime = date;
    }
    p.seed = static_cast<std::uint32_t>(random());
    return p;
}

// multimon-ng's answer: the number it decoded, or nothing.
std::optional<std::string> multimonNumber(const std::string& program, Standard standard,
                                          const std::vector<float>& line) {
    const auto audio = cidgen::resample(line, cidgen::kLineRate, 22050);
    std::vector<std::int16_t> raw(audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
        raw[i] =
            static_cast<std::int16_t>(std::clamp(std::lround(audio[i] * 256.0), -32768L, 32767L));
    std::string path = (std::filesystem::temp_directory_path() / "decode_curve_XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    const auto bytes = raw.size() * sizeof(std::int16_t);
    const bool written = write(fd, raw.data(), bytes) == static_cast<ssize_t>(bytes);
    close(fd);
    std::string out;
    if (written) {
        const std::string command = program + " -q -t raw -a " +
                                    (standard == Standard::Dtmf ? "DTMF '" : "CLIPFSK '") + path +
                                    "'" + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
    }
    std::remove(path.c_str());
    std::istringstream lines(out);
    std::string l, digits;
    std::optional<std::string> number;
    while (std::getline(lines, l)) {
        if (standard == Standard::Dtmf) {
            if (l.rfind("DTMF: ", 0) == 0 && l.size() > 6) digits += l[6];
        } else if (l.rfind("CLIPFSK:", 0) == 0) {
            // "CLIPFSK: CS DATE=12160930 CID=05321234567 CNT=AYSE YILMAZ"
            const auto at = l.find(" CID=");
            if (at != std::string::npos && !number)
                number = l.substr(at + 5, l.find(' ', at + 5) - (at + 5));
        }
    }
    if (standard == Standard::Dtmf) {
        // The number sent as A…C, as the inspector's receiver takes it.
        const auto a = digits.find('A');
        const auto c = digits.find('C', a == std::string::npos ? 0 : a);
        if (a != std::string::npos && c != std::string::npos)
            number = digits.substr(a + 1, c - a - 1);
    }
    return number;
}

Outcome runCase(const Options& o, const Row& row, Standard standard, int index) {
    std::seed_seq seq{o.seed, hashName(row.name), static_cast<std::uint32_t>(standard),
                      static_cast<std::uint32_t>(index)};
    std::mt19937 random(seq);
    const auto plan = makePlan(row, standard, random);
    auto model = row.model;
    model.seed = static_cast<std::uint32_t>(random());
    const auto line = cidgen::lineAudio(plan, model);

    Outcome out;
    inspect::SignalSet set;
    auto channels = cidgen::recorded(plan, line);
    for (int c = 0; c < inspect::kChannels; ++c) {
        set.channels[c] = std::move(channels[c]);
        set.names[c] = "sinyal" + std::to_string(c) + ".dat";
    }
    const auto analysis = inspect::Analyse(set, std::nullopt);
    if (analysis.verdict == inspect::Verdict::Valid) {
        // The message the verdict names: the first that is valid. Valid
        // with any field other than sent (a number withheld or missing
        // included) is wrong.
        for (const auto& m : analysis.messages) {
            if (!inspect::IsValid(m.message)) continue;
            out.ours = m.message.number == plan.message.number;
            const bool fields =
                standard == Standard::Dtmf || (m.message.name == plan.message.name &&
                                               m.message.datetime == plan.message.datetime);
            out.wrongValid = !out.ours || !fields;
            // Each such case named, to be made again and looked at.
            if (out.wrongValid)
                std::cerr << "wrong-valid: " << row.name << " " << standardName(standard)
                          << " case " << index << ": sent " << plan.message.number << " "
                          << plan.message.name << " " << plan.message.datetime << ", got "
                          << m.message.number << " " << m.message.name << " " << m.message.datetime
                          << " (" << analysis.reason << ")\n";
            break;
        }
    }
    if (!o.multimon.empty())
        out.multimon = multimonNumber(o.multimon, standard, line.samples) == plan.message.number;
    return out;
}

struct Cell {
    int ours = 0, multimon = 0, wrongValid = 0;
};

bool parseList(const std::string& s, std::vector<std::string>& out) {
    std::size_t from = 0;
    for (;;) {
        const auto comma = s.find(',', from);
        out.push_back(s.substr(from, comma - from));
        if (out.back().empty()) return false;
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

const char* const kUsage =
    "usage: decode_curve [--cases N] [--jobs N] [--standards v23,bell202,dtmf]\n"
    "                    [--rows NAME,...] [--seed N] [--multimon PATH] [--no-multimon] [--list]\n";

int parse(int argc, char** argv, Options& o) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const std::string v = hasValue ? args[i + 1] : "";
        const auto number = [&](long lo, long hi, long& out) {
            char* end = nullptr;
            out = std::strtol(v.c_str(), &end, 10);
            return hasValue && !v.empty() && *end == 0 && out >= lo && out <= hi;
        };
        long n = 0;
        std::vector<std::string> names;
        bool ok = true;
        if (a == "--cases") {
            ok = number(1, 100000, n);
            o.cases = int(n);
        } else if (a == "--jobs") {
            ok = number(1, 64, n);
            o.jobs = int(n);
        } else if (a == "--seed") {
            ok = number(0, 4294967295L, n);
            o.seed = static_cast<std::uint32_t>(n);
        } else if (a == "--multimon") {
            ok = hasValue && !v.empty();
            o.multimon = v;
        } else if (a == "--standards") {
            ok = hasValue && parseList(v, names);
            o.standards.clear();
            for (const auto& s : names) {
                if (s == "v23")
                    o.standards.push_back(Standard::V23);
                else if (s == "bell202")
                    o.standards.push_back(Standard::Bell202);
                else if (s == "dtmf")
                    o.standards.push_back(Standard::Dtmf);
                else
                    ok = false;
            }
        } else if (a == "--rows") {
            ok = hasValue && parseList(v, names);
            const auto all = allRows();
            o.rows.clear();
            for (const auto& s : names) {
                const auto r =
                    std::find_if(all.begin(), all.end(), [&](const Row& x) { return x.name == s; });
                if (r == all.end())
                    ok = false;
                else
                    o.rows.push_back(*r);
            }
        } else if (a == "--no-multimon") {
            o.multimon.clear();
            --i;  // takes no value
        } else if (a == "--list") {
            for (const auto& r : allRows()) std::cout << r.name << "\t" << r.label << "\n";
            return 0;
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "decode_curve: bad argument " << a << (hasValue ? " " + v : "") << "\n"
                      << kUsage;
            return 2;
        }
        ++i;
    }
    return -1;
}

std::string percent(int n, int of) {
    return of == 0 ? "-" : std::to_string(int(std::lround(100.0 * n / of)));
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = parse(argc, argv, o); rc >= 0) return rc;
    if (!o.multimon.empty()) {
        // multimon-ng -h exits 1 with its help; a missing program gives 127.
        const int rc = std::system((o.multimon + " -h >/dev/null 2>&1").c_str());
        if (!WIFEXITED(rc) || WEXITSTATUS(rc) == 127) {
            std::cerr << "decode_curve: " << o.multimon
                      << " cannot be run (tools/decode-curve.sh installs it); its columns are "
                         "left empty\n";
            o.multimon.clear();
        }
    }

    // Case k of the whole grid: row, standard, index.
    const int perRow = int(o.standards.size()) * o.cases;
    const int total = int(o.rows.size()) * perRow;
    const auto started = std::chrono::steady_clock::now();
    std::vector<pid_t> workers;
    std::vector<int> pipes;
    for (int j = 0; j < o.jobs; ++j) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("decode_curve: pipe");
            return 1;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("decode_curve: fork");
            return 1;
        }
        if (pid == 0) {
            close(fds[0]);
            for (int k = j; k < total; k += o.jobs) {
                const int row = k / perRow, standard = k % perRow / o.cases, index = k % o.cases;
                Outcome r;
                try {
                    r = runCase(o, o.rows[row], o.standards[standard], index);
                } catch (const std::exception& e) {
                    std::cerr << "decode_curve: case " << k << ": " << e.what() << "\n";
                }
                const std::string line = std::to_string(k) + " " + char('0' + r.ours) +
                                         char('0' + r.wrongValid) + char('0' + r.multimon) + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
            }
            _exit(0);
        }
        close(fds[1]);
        workers.push_back(pid);
        pipes.push_back(fds[0]);
    }

    std::vector<Cell> cells(o.rows.size() * o.standards.size());
    std::vector<std::string> pending(pipes.size());
    int done = 0;
    std::vector<pollfd> fds;
    for (int fd : pipes) fds.push_back({fd, POLLIN, 0});
    for (std::size_t open = pipes.size(); open > 0;) {
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        for (std::size_t j = 0; j < fds.size(); ++j) {
            if (fds[j].fd < 0 || !(fds[j].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const auto n = read(fds[j].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[j].fd);
                fds[j].fd = -1;
                --open;
                continue;
            }
            pending[j].append(buffer, static_cast<std::size_t>(n));
            for (std::size_t eol; (eol = pending[j].find('\n')) != std::string::npos;) {
                const auto line = pending[j].substr(0, eol);
                pending[j].erase(0, eol + 1);
                const auto space = line.find(' ');
                const int k = std::atoi(line.c_str());
                if (space == std::string::npos || line.size() < space + 4 || k < 0 || k >= total)
                    continue;
                auto& cell = cells[k / o.cases];
                cell.ours += line[space + 1] == '1';
                cell.wrongValid += line[space + 2] == '1';
                cell.multimon += line[space + 3] == '1';
                if (++done % 50 == 0) std::cerr << "\r" << done << "/" << total << " cases";
            }
        }
    }
    int failedWorkers = 0;
    for (pid_t pid : workers) {
        int status = 0;
        if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failedWorkers;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cerr << "\r" << done << "/" << total << " cases\n";

    std::cout << "Decoding curve: " << o.cases << " cases a cell, seed " << o.seed
              << ", box rate 6950-7450 (the inspector not told it), " << o.jobs << " jobs, "
              << std::lround(seconds) << " s.\n"
              << "Each cell: % with the whole number exact, ours / multimon-ng"
              << (o.multimon.empty() ? " (not run)" : "")
              << "; wv: ours valid with a wrong number, name or date (cases).\n";
    if (done < total)
        std::cout << "Lost: " << total - done << " cases got no answer (" << failedWorkers
                  << " workers did not end well); they count as not decoded.\n";
    if (!o.multimon.empty() &&
        std::find(o.standards.begin(), o.standards.end(), Standard::Bell202) != o.standards.end())
        std::cout << "multimon-ng has no Bell 202 caller-ID demodulator: its CLIPFSK (V.23, "
                     "1300/2100 Hz) is run on the Bell 202 bursts.\n";
    std::cout << "\n| condition |";
    for (auto s : o.standards) std::cout << " " << standardName(s) << " | wv |";
    std::cout << "\n|---|";
    for (std::size_t s = 0; s < o.standards.size(); ++s) std::cout << "---|---|";
    std::cout << "\n";
    for (std::size_t r = 0; r < o.rows.size(); ++r) {
        std::cout << "| " << o.rows[r].label << " |";
        for (std::size_t s = 0; s < o.standards.size(); ++s) {
            const auto& c = cells[r * o.standards.size() + s];
            std::cout << " " << percent(c.ours, o.cases) << " / "
                      << (o.multimon.empty() ? "-" : percent(c.multimon, o.cases)) << " | "
                      << c.wrongValid << " |";
        }
        std::cout << "\n";
    }

    // The knee: the lowest SNR from which up every SNR row decodes 90 %.
    std::vector<std::size_t> snrRows;
    for (std::size_t r = 0; r < o.rows.size(); ++r)
        if (o.rows[r].name.rfind("snr", 0) == 0) snrRows.push_back(r);
    std::sort(snrRows.begin(), snrRows.end(),
              [&](std::size_t a, std::size_t b) { return *o.rows[a].snr() > *o.rows[b].snr(); });
    if (!snrRows.empty()) {
        std::cout << "\nLowest SNR decoding at least 90 % (and every SNR above it):\n";
        for (std::size_t s = 0; s < o.standards.size(); ++s) {
            std::cout << "  " << standardName(o.standards[s]) << ":";
            for (int who = 0; who < (o.multimon.empty() ? 1 : 2); ++who) {
                std::optional<double> lowest;
                for (auto r : snrRows) {
                    const auto& c = cells[r * o.standards.size() + s];
                    if ((who == 0 ? c.ours : c.multimon) * 10 < o.cases * 9) break;
                    lowest = *o.rows[r].snr();
                }
                std::cout << (who == 0 ? " ours " : ", multimon-ng ")
                          << (lowest ? std::to_string(int(*lowest)) + " dB" : "none");
            }
            std::cout << "\n";
        }
    }
    return 0;
}
