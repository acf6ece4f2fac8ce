#pragma once
// callerid-inspect run as a support engineer runs it, in a folder of its
// own: its exit status, its standard output and its standard error.
// INSPECT_PROGRAM names the program (a compile definition of the test).

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace inspect_run {

struct Run {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// In dir, with args as the shell reads them; envPrefix: what runs the
// program, e.g. "env -i" for an empty environment.
inline Run inspect(const std::filesystem::path& dir, const std::string& args,
                   const std::string& envPrefix = "") {
    const std::string cmd = "cd " + quoted(dir.string()) + " && " + envPrefix + " " +
                            quoted(INSPECT_PROGRAM) + " " + args +
                            " >stdout.txt 2>stderr.txt </dev/null";
    const int raw = std::system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir / "stdout.txt");
    r.err = slurp(dir / "stderr.txt");
    return r;
}

}  // namespace inspect_run
