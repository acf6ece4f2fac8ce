// talkoff: what the inspector hears on a line that carries no caller ID
// (speech, call-progress tones), and on speech after a caller-ID call, beside
// what multimon-ng's DTMF decoder hears on the same audio.
//
// Speech is espeak-ng's, from the paragraphs in bench/talkoff_texts (six
// languages, Turkish among them), in two voices, two speeds and two pitches,
// at two line levels with a little white noise on the line; call-progress
// tones of the US, the UK, CEPT Europe and Turkey with their cadences, and a
// steady 1 kHz tone, alone and under speech; and calls (a ring, a V.23, Bell
// 202 or DTMF caller-ID burst with a random number) followed by speech.
// Each case at a random box rate from 6950 to 7450 samples/s, made into the
// four files as the recorder saves them (tools/cidgen: line_model.h,
// line_sources.h), and analysed whole (inspect::Analyse, not told the
// rate). multimon-ng (-a DTMF) gets the line before the box, raw 16-bit at
// 22050 Hz.
//
//   tools/talkoff.sh [--speech-cases N] [--call-cases N] [--jobs N] [--seed N]
//                    [--no-multimon] [--list-events]
//
// --list-events writes each message, step and ring found, with its case, to stderr.
//
// Not a CTest test: it measures, it does not judge. The workers are
// processes (FFTW's planner runs on one thread at a time).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caller_id_burst.h"
#include "inspect/verdict/analysis.h"
#include "line_model.h"
#include "line_sources.h"
#include "talkoff_case.h"

namespace {

namespace fs = std::filesystem;

struct Options {
    int speechCases = 60;  // a minute each
    int callCases = 12;
    int jobs = std::max(1u, std::thread::hardware_concurrency());
    std::uint32_t seed = 1;
    std::string espeak = "espeak-ng";
    std::string multimon = "multimon-ng";  // empty: not run
    std::string texts = TALKOFF_TEXTS;
    bool listEvents = false;  // each case's steps and rings, on stderr
};

using Group = cidgen::TalkoffGroup;
const char* groupName(Group g) {
    switch (g) {
        case Group::Speech:
            return "speech alone";
        case Group::Tone:
            return "call-progress tones alone";
        case Group::ToneUnderSpeech:
            return "tones under speech";
        case Group::AfterCall:
            return "speech after a caller-ID call";
    }
    return "";
}

struct Case {
    Group group = Group::Speech;
    int index = 0;
};

// What one case gave; written by a worker as one line of numbers.
struct Counts {
    double speechSeconds = 0;
    int v23 = 0, bell202 = 0, dtmf = 0, dtmfIncomplete = 0, valid = 0;
    int digits = 0, multimon = 0, dtmfLike = 0, steps = 0, rings = 0;
    int calls = 0, callsDecoded = 0;
    int failed = 0;

    std::string line() const {
        std::ostringstream s;
        s << speechSeconds << ' ' << v23 << ' ' << bell202 << ' ' << dtmf << ' ' << dtmfIncomplete
          << ' ' << valid << ' ' << digits << ' ' << multimon << ' ' << dtmfLike << ' ' << steps
          << ' ' << rings << ' ' << calls << ' ' << callsDecoded << ' ' << failed;
        return s.str();
    }
    bool read(std::istream& in) {
        return bool(in >> speechSeconds >> v23 >> bell202 >> dtmf >> dtmfIncomplete >> valid >>
                    digits >> multimon >> dtmfLike >> steps >> rings >> calls >> callsDecoded >>
                    failed);
    }
    void add(const Counts& o) {
        speechSeconds += o.speechSeconds;
        v23 += o.v23, bell202 += o.bell202, dtmf += o.dtmf, dtmfIncomplete += o.dtmfIncomplete;
        valid += o.valid, digits += o.digits, multimon += o.multimon, dtmfLike += o.dtmfLike;
        steps += o.steps, rings += o.rings, calls += o.calls, callsDecoded += o.callsDecoded;
        failed += o.failed;
    }
};

fs::path tempPath(const char* stem) {
    std::string path = (fs::temp_directory_path() / (std::string(stem) + "_XXXXXX")).string();
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

int multimonDigits(const std::string& program, const std::vector<float>& line) {
    const auto audio = cidgen::resample(line, cidgen::kLineRate, 22050);
    std::vector<std::int16_t> raw(audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i)
        raw[i] =
            static_cast<std::int16_t>(std::clamp(std::lround(audio[i] * 256.0), -32768L, 32767L));
    const auto path = tempPath("talkoff_raw");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(raw.data()),
                  static_cast<std::streamsize>(raw.size() * sizeof(std::int16_t)));
    }
    int digits = 0;
    const std::string command = program + " -q -t raw -a DTMF '" + path.string() + "' 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            if (std::string(buffer).rfind("DTMF: ", 0) == 0) ++digits;
        pclose(pipe);
    }
    fs::remove(path);
    return digits;
}

std::string fixed(double v, int digits) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

Counts runCase(const Options& o, const Case& c) {
    const auto made = cidgen::MakeTalkoffCase({o.espeak, o.texts}, o.seed, c.group, c.index);
    const cidgen::Plan& plan = made.plan;
    const cidgen::LineAudio& line = made.line;
    Counts out;
    out.speechSeconds = made.speechSeconds;
    out.calls = c.group == Group::AfterCall;

    inspect::SignalSet set;
    auto channels = cidgen::recorded(plan, line);
    for (int k = 0; k < inspect::kChannels; ++k) {
        set.channels[k] = std::move(channels[k]);
        set.names[k] = "sinyal" + std::to_string(k) + ".dat";
    }
    const auto a = inspect::Analyse(set, std::nullopt);
    int callDigits = 0;
    for (const auto& m : a.messages) {
        if (o.listEvents)
            std::cerr << "talkoff: seed " + std::to_string(o.seed) + ", " + groupName(c.group) +
                             " case " + std::to_string(c.index) + ": message at " +
                             fixed(m.time, 3) + " s on channel " + std::to_string(m.channel) +
                             ", " + std::to_string(m.message.bytes.size()) + " bytes, " +
                             (inspect::IsValid(m.message) ? "valid" : "not valid") +
                             (m.message.anatomy.baud > 0 ? ", framed by our receiver"
                                                         : ", framed by spandsp") +
                             (m.message.fieldFault.empty() ? "" : ": " + m.message.fieldFault) +
                             "\n";
        switch (m.standard) {
            case inspect::BurstKind::V23:
                ++out.v23;
                break;
            case inspect::BurstKind::Bell202:
                ++out.bell202;
                break;
            case inspect::BurstKind::Dtmf:
                ++out.dtmf;
                out.dtmfIncomplete += m.message.incomplete;
                break;
            default:
                break;
        }
        if (out.calls && m.message.checksumOk && !m.message.incomplete &&
            m.message.number == plan.message.number) {
            out.callsDecoded = 1;
            if (m.standard == inspect::BurstKind::Dtmf) {
                --out.dtmf;  // the call's own, not a false one
                callDigits += int(m.message.bytes.size());
            }
        }
    }
    out.valid = a.verdict == inspect::Verdict::Valid;
    for (const auto n : a.dtmfDigits) out.digits += int(n);
    out.digits -= callDigits;
    for (const auto& e : a.events) {
        if (o.listEvents &&
            (e.kind == inspect::EventKind::Step || e.kind == inspect::EventKind::Ring)) {
            std::ostringstream s;
            s << "talkoff: seed " << o.seed << ", " << groupName(c.group) << " case " << c.index
              << " (rate " << fixed(plan.rate, 1) << ", channel " << plan.channel
              << "): " << inspect::EventKindName(e.kind) << " on channel " << e.channel << " at "
              << fixed(e.start, 3) << "-" << fixed(e.end, 3) << " s";
            if (e.kind == inspect::EventKind::Ring) s << ", " << fixed(e.frequency, 1) << " Hz";
            if (e.kind == inspect::EventKind::Step)
                s << ", level " << fixed(e.levelBefore, 1) << " to " << fixed(e.levelAfter, 1);
            std::cerr << s.str() + "\n";
        }
        out.dtmfLike += e.kind == inspect::EventKind::DtmfLike;
        out.steps += e.kind == inspect::EventKind::Step;
        out.rings += e.kind == inspect::EventKind::Ring;
    }
    if (!o.multimon.empty()) {
        // The call's own digits are multimon-ng's too: only the speech's count.
        const auto from = std::min(made.speechFrom, line.samples.size());
        out.multimon = multimonDigits(
            o.multimon,
            std::vector<float>(line.samples.begin() + std::ptrdiff_t(from), line.samples.end()));
    }
    return out;
}

const char* const kUsage =
    "usage: talkoff [--speech-cases N] [--call-cases N] [--jobs N] [--seed N]\n"
    "               [--espeak PATH] [--multimon PATH] [--no-multimon] [--texts DIR]\n"
    "               [--list-events]\n";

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
        bool ok = true;
        if (a == "--speech-cases") {
            ok = number(0, 10000, n);
            o.speechCases = int(n);
        } else if (a == "--call-cases") {
            ok = number(0, 10000, n);
            o.callCases = int(n);
        } else if (a == "--jobs") {
            ok = number(1, 64, n);
            o.jobs = int(n);
        } else if (a == "--seed") {
            ok = number(0, 4294967295L, n);
            o.seed = static_cast<std::uint32_t>(n);
        } else if (a == "--espeak" || a == "--multimon" || a == "--texts") {
            ok = hasValue && !v.empty();
            (a == "--espeak" ? o.espeak : a == "--multimon" ? o.multimon : o.texts) = v;
        } else if (a == "--list-events") {
            o.listEvents = true;
            --i;  // takes no value
        } else if (a == "--no-multimon") {
            o.multimon.clear();
            --i;  // takes no value
        } else {
            ok = false;
        }
        if (!ok) {
            std::cerr << "talkoff: bad argument " << a << (hasValue ? " " + v : "") << "\n"
                      << kUsage;
            return 2;
        }
        ++i;
    }
    return -1;
}

std::vector<Case> allCases(const Options& o) {
    std::vector<Case> cases;
    for (int i = 0; i < o.speechCases; ++i) cases.push_back({Group::Speech, i});
    const int tones = int(cidgen::CallProgressTones().size()) + 1;  // + busy under 1 kHz
    for (int i = 0; i < tones; ++i) cases.push_back({Group::Tone, i});
    for (int i = 0; i < tones; ++i) cases.push_back({Group::ToneUnderSpeech, i});
    for (int i = 0; i < o.callCases; ++i) cases.push_back({Group::AfterCall, i});
    return cases;
}

// Runs the cases in o.jobs processes; each case's counts, in order.
std::vector<Counts> runAll(const Options& o, const std::vector<Case>& cases) {
    std::vector<std::pair<pid_t, int>> workers;
    for (int j = 0; j < o.jobs; ++j) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const pid_t pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            close(fds[0]);
            for (std::size_t k = std::size_t(j); k < cases.size(); k += std::size_t(o.jobs)) {
                Counts r;
                try {
                    r = runCase(o, cases[k]);
                } catch (const std::exception& e) {
                    std::cerr << "talkoff: case " << k << ": " << e.what() << "\n";
                    r.failed = 1;
                }
                const std::string line = std::to_string(k) + " " + r.line() + "\n";
                if (write(fds[1], line.data(), line.size()) < 0) _exit(1);
            }
            _exit(0);
        }
        close(fds[1]);
        workers.emplace_back(pid, fds[0]);
    }
    std::vector<Counts> results(cases.size());
    std::vector<bool> got(cases.size());
    for (const auto& [pid, fd] : workers) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, std::size_t(n));
        close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        std::istringstream lines(text);
        std::size_t k = 0;
        while (lines >> k) {
            Counts c;
            if (!c.read(lines) || k >= cases.size()) break;
            results[k] = c;
            got[k] = true;
        }
    }
    for (std::size_t k = 0; k < cases.size(); ++k)
        if (!got[k]) results[k].failed = 1;
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = parse(argc, argv, o); rc >= 0) return rc;
    if (!o.multimon.empty()) {
        const int rc = std::system((o.multimon + " -h >/dev/null 2>&1").c_str());
        if (!WIFEXITED(rc) || WEXITSTATUS(rc) == 127) {
            std::cerr << "talkoff: " << o.multimon
                      << " cannot be run (tools/talkoff.sh installs it); its column is left "
                         "empty\n";
            o.multimon.clear();
        }
    }
    const auto cases = allCases(o);
    const auto started = std::chrono::steady_clock::now();
    std::vector<Counts> results;
    try {
        results = runAll(o, cases);
    } catch (const std::exception& e) {
        std::cerr << "talkoff: " << e.what() << "\n";
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::array<Counts, 4> groups;
    std::array<int, 4> counts{};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        groups[std::size_t(cases[k].group)].add(results[k]);
        ++counts[std::size_t(cases[k].group)];
    }
    Counts all;
    for (const auto& g : groups) all.add(g);
    std::cout << "Talk-off: " << cases.size() << " cases, seed " << o.seed
              << ", box rate 6950-7450 (the inspector not told it), " << o.jobs << " jobs, "
              << std::lround(seconds) << " s; " << fixed(all.speechSeconds / 3600, 2)
              << " h of speech.\n";
    if (all.failed > 0) std::cout << "Failed: " << all.failed << " cases gave no answer.\n";
    std::cout << "\n| line | cases | speech h | V.23 | Bell 202 | DTMF (incomplete) | valid | "
                 "DTMF digits | multimon-ng digits | DTMF-like events | steps | rings | calls "
                 "decoded |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& c = groups[g];
        std::cout << "| " << groupName(Group(g)) << " | " << counts[g] << " | "
                  << fixed(c.speechSeconds / 3600, 2) << " | " << c.v23 << " | " << c.bell202
                  << " | " << c.dtmf << " (" << c.dtmfIncomplete << ") | " << c.valid << " | "
                  << c.digits << " | " << (o.multimon.empty() ? "-" : std::to_string(c.multimon))
                  << " | " << c.dtmfLike << " | " << c.steps << " | " << c.rings << " | "
                  << (c.calls ? std::to_string(c.callsDecoded) + "/" + std::to_string(c.calls)
                              : "-")
                  << " |\n";
    }
    // Every DTMF digit counted is false: a DTMF call's own digits are not
    // counted (runCase). The anchor is for speech: tones alone stay apart.
    Counts speech;
    for (const auto g : {Group::Speech, Group::ToneUnderSpeech, Group::AfterCall})
        speech.add(groups[std::size_t(g)]);
    const double hours = speech.speechSeconds / 3600;
    std::cout << "\nFalse DTMF messages: " << all.dtmf << " (" << speech.dtmf
              << " on speech). DTMF digits heard in speech: " << speech.digits << " in "
              << fixed(hours, 2) << " h, " << fixed(speech.digits / std::max(hours, 1e-9), 2)
              << " an hour";
    if (!o.multimon.empty())
        std::cout << "; multimon-ng " << speech.multimon << ", "
                  << fixed(speech.multimon / std::max(hours, 1e-9), 2) << " an hour";
    std::cout << ". ITU-T Q.24 allows 6 false digits in 46 h of speech: " << fixed(6.0 / 46, 2)
              << " an hour.\n";
    return all.failed > 0 ? 1 : 0;
}
