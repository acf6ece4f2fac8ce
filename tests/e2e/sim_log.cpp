#include "sim_log.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

long long SimEvent::number(const std::string& key) const {
    const auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error("no " + key + "= in: " + text);
    return std::stoll(it->second);
}

std::vector<SimEvent> readSimEvents(const std::filesystem::path& logDir) {
    std::vector<SimEvent> events;
    std::ifstream in(logDir / "events.log");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.back() == '\r') continue;
        std::istringstream words(line);
        SimEvent e;
        e.text = line;
        if (!(words >> e.seconds >> e.name)) continue;  // a line still being written
        std::string word;
        while (words >> word) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) e.fields[word.substr(0, eq)] = word.substr(eq + 1);
        }
        events.push_back(std::move(e));
    }
    return events;
}

bool SimDeviceOpened(const std::filesystem::path& logDir) {
    for (const auto& e : readSimEvents(logDir))
        if (e.name == "open") return true;
    return false;
}

std::vector<SimConnection> readSimConnections(const std::filesystem::path& logDir) {
    std::vector<SimConnection> conns;
    for (const auto& e : readSimEvents(logDir)) {
        if (e.name == "open") {
            SimConnection c;
            c.conn = static_cast<int>(e.number("conn"));
            c.reportLength = static_cast<std::size_t>(e.number("report-length"));
            conns.push_back(std::move(c));
        } else if (e.name == "close") {
            for (auto& c : conns)
                if (c.conn == e.number("conn")) {
                    c.closed = true;
                    c.dropped = e.number("dropped");
                }
        }
    }
    for (auto& c : conns) {
        const std::string bytes = readFile(logDir / ("conn-" + std::to_string(c.conn) + ".bin"));
        c.bytes.assign(bytes.begin(),
                       bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() % c.reportLength));
    }
    return conns;
}

std::vector<std::pair<int, std::size_t>> readSimReportCounts(const std::filesystem::path& logDir) {
    std::vector<std::pair<int, std::size_t>> counts;
    for (const auto& e : readSimEvents(logDir)) {
        if (e.name != "open") continue;
        const int conn = static_cast<int>(e.number("conn"));
        std::error_code ec;
        const auto size =
            std::filesystem::file_size(logDir / ("conn-" + std::to_string(conn) + ".bin"), ec);
        counts.emplace_back(conn,
                            ec ? 0 : size / static_cast<std::size_t>(e.number("report-length")));
    }
    return counts;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes;
    if (!in) return bytes;
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

}  // namespace e2e
