#include "device/device_trace.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "device/background_thread.h"
#include "device/report_descriptor.h"
#include "device/supported_device.h"
#include "device/tnrhid.h"
#include "device/trace_text.h"

namespace device {
namespace {

std::atomic<DeviceTrace*> g_active{nullptr};

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool sameList(const std::vector<DeviceInfo>& a, const std::vector<DeviceInfo>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const DeviceInfo& x, const DeviceInfo& y) {
                          return x.path == y.path && x.product == y.product &&
                                 x.manufacturer == y.manufacturer && x.vendorId == y.vendorId &&
                                 x.productId == y.productId && x.usagePage == y.usagePage;
                      });
}

// Why the watcher passes a listed device over, in its own order of tests
// (tthread1.cpp): a supported model's product string, then both IDs.
std::string verdict(const DeviceInfo& device) {
    if (!supported::IsSupportedName(device.product)) {
        std::string names;
        for (const std::string_view name : supported::kNames)
            names += (names.empty() ? "" : " or ") + QuotedForTrace(name);
        return "passed over: its product string is not " + names;
    }
    if (device.vendorId != supported::kVendorId || device.productId != supported::kProductId) {
        return "passed over: a supported model's name, but its IDs are not " +
               hex4(supported::kVendorId) + " " + hex4(supported::kProductId);
    }
    std::string text = "a candidate: a supported model with the supported IDs";
    if (device.manufacturer != supported::kManufacturer) {
        text += "; its manufacturer string is not " + QuotedForTrace(supported::kManufacturer) +
                ", so while it is open the watcher looks for devices again every pass";
    }
    return text;
}

std::string declared(const std::optional<ReportLayout>& layout) {
    if (!layout) return "nothing: the descriptor is malformed or empty";
    if (layout->inputReports.empty()) return "no input report";
    std::string text;
    for (const auto& [id, length] : layout->inputReports) {
        if (!text.empty()) text += ", ";
        text += (layout->numbered ? "input report " + std::to_string(id)
                                  : std::string("input report without ID")) +
                " of " + std::to_string(length) + " bytes";
    }
    return text + " (an ID byte counted in each)";
}

}  // namespace

DeviceTrace::DeviceTrace(Output output, std::string where, std::size_t byteLimit,
                         std::chrono::milliseconds tick)
    : m_output(std::move(output)),
      m_byteLimit(byteLimit),
      m_tick(tick),
      m_start(std::chrono::steady_clock::now()) {
    std::lock_guard lock(m_mutex);
    write("tracing the devices " + where + ", at most " + std::to_string(byteLimit) + " bytes");
}

DeviceTrace::~DeviceTrace() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

void DeviceTrace::write(const std::string& text) {
    if (m_full) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::string line = "callerid.device: " + fixed(seconds, 3) + " s: " + text + '\n';
    if (m_written + line.size() > m_byteLimit) {
        m_full = true;
        line = "callerid.device: " + fixed(seconds, 3) +
               " s: the trace stops here: it has reached its limit of " +
               std::to_string(m_byteLimit) + " bytes\n";
    }
    m_written += line.size();
    try {
        m_output(line);
    } catch (...) {
        // A trace that cannot be written must not stop the recording.
    }
}

void DeviceTrace::Listed(const std::vector<DeviceInfo>& devices) {
    std::lock_guard lock(m_mutex);
    if (m_listedOnce && sameList(devices, m_lastListed)) return;
    m_listedOnce = true;
    m_lastListed = devices;
    write("listed " + std::to_string(devices.size()) + " HID interfaces");
    std::set<std::string> paths;
    for (const DeviceInfo& d : devices) {
        const std::string path = QuotedForTrace(d.path);
        write("seen " + path + " vid " + hex4(d.vendorId) + " pid " + hex4(d.productId) +
              " usage-page " + hex4(d.usagePage) + " manufacturer " +
              QuotedForTrace(d.manufacturer) + " product " + QuotedForTrace(d.product));
        if (!paths.insert(d.path).second) {
            write("verdict " + path + ": listed again (another top-level collection), skipped");
        } else {
            write("verdict " + path + ": " + verdict(d));
        }
    }
}

void DeviceTrace::OpenFailed(const std::string& path, const std::string& message) {
    std::lock_guard lock(m_mutex);
    const auto [told, fresh] = m_openFailures.try_emplace(path, message);
    if (!fresh && told->second == message) return;
    told->second = message;
    write("open failed " + QuotedForTrace(path) + ": " + QuotedForTrace(message) +
          " (told once while it stays so)");
}

DeviceTrace::ReportCount& DeviceTrace::Opened(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_openFailures.erase(path);
    const int opens = ++m_opens[path];
    write("chosen " + QuotedForTrace(path) + ": opened to record" +
          (opens > 1 ? " (open " + std::to_string(opens) + " of it)" : std::string()));
    auto connection = std::make_unique<Connection>();
    connection->path = path;
    connection->count = std::make_unique<ReportCount>();
    connection->opened = connection->lastTick = std::chrono::steady_clock::now();
    ReportCount& count = *connection->count;
    m_connections.push_back(std::move(connection));
    if (!m_thread.joinable() && !m_stopping) {
        try {
            m_thread = StartBackgroundThread([this] { run(); });
        } catch (...) {
            write("no rate lines: the trace's thread could not be started");
        }
    }
    return count;
}

void DeviceTrace::Descriptor(ReportCount& count, const std::vector<std::uint8_t>& bytes,
                             const std::string& origin) {
    const std::optional<ReportLayout> layout = parseReportDescriptor(bytes);
    const TnrHid::ReadLayout read = TnrHid::LayoutFor(bytes);
    std::lock_guard lock(m_mutex);
    Connection* connection = find(count);
    if (connection == nullptr) return;
    connection->numbered = read.numbered;
    const std::string path = QuotedForTrace(connection->path);
    const auto [told, fresh] = m_descriptors.try_emplace(connection->path, bytes);
    if (!fresh && told->second == bytes) {
        write("descriptor " + path + ": as before");
        return;
    }
    told->second = bytes;
    write("descriptor " + path + ": " + std::to_string(bytes.size()) + " bytes, " + origin);
    write("descriptor " + path + " hex: " + HexBytes(bytes));
    write("declares " + path + ": " + declared(layout));
    write("link " + path + ": reads " + std::to_string(read.length) + "-byte reports, " +
          (read.numbered ? "numbered" : "unnumbered (a 0 put first)") +
          (read.assumed ? ", assumed as the descriptor gives no input report" : ""));
}

void DeviceTrace::ConnectionClosed(ReportCount& count) {
    std::lock_guard lock(m_mutex);
    Connection* connection = find(count);
    if (connection == nullptr) return;
    tellFirstReports(*connection);
    const auto now = std::chrono::steady_clock::now();
    // The stretch since the last rate line, told too: a link that lived
    // less than a second would otherwise leave no rate at all.
    if (connection->count->m_reports.load(std::memory_order_acquire) > connection->reportsAtTick)
        tellRate(*connection, now);
    const double seconds = std::chrono::duration<double>(now - connection->opened).count();
    write("closed " + QuotedForTrace(connection->path) + " after " +
          std::to_string(count.m_reports.load(std::memory_order_acquire)) + " reports in " +
          fixed(seconds, 1) + " s");
    std::erase_if(m_connections, [&](const auto& c) { return c.get() == connection; });
}

void DeviceTrace::Saved(const std::string& outcome) {
    std::lock_guard lock(m_mutex);
    write("save: " + outcome);
}

DeviceTrace::Connection* DeviceTrace::find(const ReportCount& count) {
    for (const auto& connection : m_connections)
        if (connection->count.get() == &count) return connection.get();
    return nullptr;
}

void DeviceTrace::tellFirstReports(Connection& connection) {
    const std::uint64_t reports = connection.count->m_reports.load(std::memory_order_acquire);
    const std::uint64_t first = std::min<std::uint64_t>(reports, kFirstReports);
    for (; connection.reportsTold < first; ++connection.reportsTold) {
        const std::uint32_t packed =
            connection.count->m_first[connection.reportsTold].load(std::memory_order_relaxed);
        const unsigned length = packed & 0xFFFF;
        write("report " + std::to_string(connection.reportsTold + 1) + " " +
              QuotedForTrace(connection.path) + ": " +
              (connection.numbered ? "id " + std::to_string(packed >> 16) : std::string("no id")) +
              ", " + std::to_string(length) + " bytes");
    }
}

void DeviceTrace::tellRate(Connection& connection, std::chrono::steady_clock::time_point now) {
    const std::uint64_t reports = connection.count->m_reports.load(std::memory_order_acquire);
    const std::uint64_t bytes = connection.count->m_bytes.load(std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(now - connection.lastTick).count();
    const std::uint64_t newReports = reports - connection.reportsAtTick;
    const std::uint64_t newBytes = bytes - connection.bytesAtTick;
    std::string text = "rate " + QuotedForTrace(connection.path) + ": " +
                       fixed(seconds > 0 ? static_cast<double>(newReports) / seconds : 0, 0) +
                       " reports/s";
    if (newReports > 0) {
        const double perReport = static_cast<double>(newBytes) / static_cast<double>(newReports);
        text += ", " + fixed(perReport, newBytes % newReports == 0 ? 0 : 1) + " bytes per report";
    }
    write(text + " over " + fixed(seconds, 2) + " s");
    connection.reportsAtTick = reports;
    connection.bytesAtTick = bytes;
    connection.lastTick = now;
}

void DeviceTrace::run() {
    std::unique_lock lock(m_mutex);
    auto next = std::chrono::steady_clock::now() + m_tick;
    while (!m_stopping) {
        if (m_wake.wait_until(lock, next, [this] { return m_stopping; })) return;
        const auto now = std::chrono::steady_clock::now();
        next += m_tick;
        if (next < now) next = now + m_tick;  // held up: no burst of lines to catch up
        for (const auto& connection : m_connections) {
            tellFirstReports(*connection);
            ++connection->ticks;
            if (connection->ticks <= kEverySecondFor || connection->ticks % kThenEvery == 0)
                tellRate(*connection, now);
        }
    }
}

DeviceTrace* ActiveDeviceTrace() { return g_active.load(std::memory_order_acquire); }

void SetActiveDeviceTrace(DeviceTrace* trace) { g_active.store(trace, std::memory_order_release); }

}  // namespace device
