#pragma once
// A simulated HID world read from a line-based text file (the format is
// described in README.md next to this file). Parsing is strict: anything
// the format does not define is an error naming the line, so that a typo in
// a test's scenario fails loudly instead of quietly describing another world.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace hidsim {

inline constexpr double kNever = std::numeric_limits<double>::infinity();

// One stretch of time, in seconds from hid_init, during which a device is
// plugged in: [start, end). end is kNever for "stays plugged".
struct PlugInterval {
    double start = 0;
    double end = kNever;
};

enum class SignalKind { Synthetic, File };

struct DeviceConfig {
    std::string name;  // identifier used in the log
    int line = 0;      // line of its `device` line, for messages
    std::string path;
    std::string product;       // UTF-8
    std::string manufacturer;  // UTF-8
    std::string serial;        // UTF-8
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int reportId = 0;              // 1..255 for a numbered device, 0 = unnumbered
    std::size_t reportLength = 0;  // input report length, report ID byte included
    std::vector<PlugInterval> plugged;
    double rate = 0;  // reports per second; 0 = one per read, at once
    bool openFailAlways = false;
    int openFailures = 0;          // the first N opens fail with "Permission denied"
    long long readFailAfter = -1;  // reads fail after N reports of a connection; -1 = never
    int listed = 1;                // how many times hid_enumerate lists it
    std::size_t queueLimit = 64;   // reports kept while nobody reads; 0 = unbounded
    SignalKind signal = SignalKind::Synthetic;
    std::uint32_t seed = 0;
    std::vector<std::uint8_t> signalBytes;  // SignalKind::File
    std::uint16_t usagePage = 0xFF00;       // of its top-level collection(s)
    // The report descriptor it hands over; empty: one made for its reports
    // (descriptor.h). May disagree with report-id and report-length, as a
    // box's own may.
    std::vector<std::uint8_t> descriptor;
};

struct Scenario {
    bool logReports = true;
    std::vector<DeviceConfig> devices;
};

class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(int line, const std::string& message);
    int line() const { return m_line; }

  private:
    int m_line;
};

// The interval of the device's that contains `seconds`, or nullptr.
const PlugInterval* pluggedAt(const DeviceConfig& device, double seconds);

// Relative signal file names are taken from baseDir. Throws ScenarioError.
Scenario parseScenario(std::istream& in, const std::filesystem::path& baseDir);

// Throws ScenarioError (line 0 when the file cannot be read).
Scenario loadScenario(const std::filesystem::path& file);

}  // namespace hidsim
