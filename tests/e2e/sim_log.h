#pragma once
// Reading what the simulator logged: its events and, per connection, the
// reports it handed to the recorder (ID byte first, fixed length).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct SimEvent {
    double seconds = 0;
    std::string name;                           // "open", "close", "read-fail", "warning", ...
    std::map<std::string, std::string> fields;  // key=value pairs
    std::string text;                           // the whole line, for messages

    long long number(const std::string& key) const;  // throws when missing
};

struct SimConnection {
    int conn = 0;
    std::size_t reportLength = 0;
    std::vector<std::uint8_t> bytes;  // reportLength bytes per report
    bool closed = false;              // hid_close seen
    std::optional<long long> dropped;

    std::size_t reportCount() const { return reportLength ? bytes.size() / reportLength : 0; }
};

std::vector<SimEvent> readSimEvents(const std::filesystem::path& logDir);

// Whether the program has opened a device (it streams from then on).
bool SimDeviceOpened(const std::filesystem::path& logDir);

// Connections in open order, with the reports logged so far (whole reports only).
std::vector<SimConnection> readSimConnections(const std::filesystem::path& logDir);

// The number of reports logged so far per connection, in open order, from
// the sizes of the logs alone (cheap enough to poll).
std::vector<std::pair<int, std::size_t>> readSimReportCounts(const std::filesystem::path& logDir);

// A whole file's bytes (empty when it cannot be read).
std::string readFile(const std::filesystem::path& file);

}  // namespace e2e
