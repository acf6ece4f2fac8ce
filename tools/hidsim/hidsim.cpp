// hidapi's C interface over the simulated devices of a scenario file.
//
// Behaves like hidapi's hidraw backend on Linux where a program can tell the
// difference: a numbered device's reports start with their ID byte, an
// unnumbered device's reports come without any ID byte (the kernel has none to
// give), a read on a handle whose device was unplugged fails, enumeration
// lists only what is plugged in now.
//
// Everything the program was given is logged to HIDSIM_LOG_DIR: events.log
// (one line per event) and conn-<n>.bin per connection, holding every report
// as the program's report handler should see it: ID byte first and fixed
// length, a 0 byte put first for an unnumbered device.

#include "hidsim.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "descriptor.h"
#include "event_log.h"
#include "platform.h"
#include "report_log.h"
#include "report_stream.h"
#include "scenario.h"
#include "wide_text.h"

using hidsim::Clock;

namespace {

// The copy comes from malloc because hid_free_enumeration releases it with free. It includes the
// terminating zero, and is null when memory runs out.
wchar_t* wideDup(const std::wstring& s) {
    auto* p = static_cast<wchar_t*>(std::malloc((s.size() + 1) * sizeof(wchar_t)));
    if (p) std::wmemcpy(p, s.c_str(), s.size() + 1);
    return p;
}

using hidsim::setGlobalError;
using hidsim::widen;

// _Exit runs no atexit handlers. That matters because callers hold m_mutex, which the flushAll
// registered with atexit would try to lock again. It need not flush streams either, hence the
// explicit flush.
[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "hidsim: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

}  // namespace

// One connection, made by Simulator::open and kept in m_handles after its close until a restart.
// The fields above the mutex, apart from the two atomics, are set before the program gets the
// handle and are only read afterwards, so they need no lock.
struct hid_device_ {
    int conn = 0;
    // Points into the simulator's scenario, so the handle must go before the scenario is replaced.
    const hidsim::DeviceConfig* config = nullptr;
    Clock::time_point openedAt;
    Clock::time_point unpluggedAt;  // end of the plug interval it was opened in
    std::string path;
    std::wstring manufacturer;
    std::wstring product;
    std::wstring serial;
    hid_device_info info{};
    // Counts the reads under way, including those asleep without the mutex, which is how a close
    // or a second read can notice them.
    std::atomic<int> readers{0};
    std::atomic<bool> closed{false};

    std::mutex mutex;  // guards the fields below
    // Every report it gave was read: a read takes one only when it returns it.
    std::unique_ptr<hidsim::ReportStream> stream;
    // The longest timeout asked for, reported at close. Endless reads pass a negative value and
    // leave it as it is.
    int maxTimeoutMs = 0;
    bool nonblocking = false;
    bool failed = false;
    const char* failReason = "";
    bool failLogged = false;
    bool injectedFailure = false;  // read-fail-after, not an unplug
    bool warnedShortRead = false;
    std::wstring error = L"Success";
    std::unique_ptr<hidsim::ReportLog> log;  // conn-<n>.bin, when reports are logged
};

namespace {

// Declared ahead because Simulator::close calls it, while its body needs sim(), which comes after
// the class.
void logReadFail(hid_device* dev);

// Holds the scenario, the event log and the handles for the whole process. Where both locks are
// needed, m_mutex is taken before a handle's mutex; taking them the other way round could deadlock
// with flushAll.
class Simulator {
  public:
    static Simulator& instance() {
        // Never destroyed: reader threads may still call in while the process exits.
        static Simulator* sim = new Simulator;
        return *sim;
    }

    // The first call from any thread loads the scenario while others wait for it. The exit handler
    // covers programs that end without hid_exit.
    void ensureStarted() {
        std::call_once(m_once, [this] {
            std::lock_guard lock(m_mutex);
            startLocked();
            std::atexit([] { Simulator::instance().flushAll(); });
        });
    }

    // Begins the simulated world afresh, or returns -1 and changes nothing while a handle is open.
    // Pointers to closed handles, which until then could still be passed in and be reported, are
    // invalid afterwards.
    int restart() {
        ensureStarted();
        std::lock_guard lock(m_mutex);
        for (const auto& h : m_handles)
            if (!h->closed) return -1;
        m_log.close();
        // Before startLocked, because the handles' config pointers lead into the scenario that it
        // replaces.
        m_handles.clear();
        startLocked();
        return 0;
    }

    double secondsNow() const { return m_log.secondsNow(); }
    Clock::time_point at(double seconds) const {
        // An interval without an end has no finite tick count, and converting infinity to the
        // clock's integer duration would be undefined.
        if (std::isinf(seconds)) return Clock::time_point::max();
        return m_log.start() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    void event(const char* format, ...) __attribute__((format(HIDSIM_PRINTF_FORMAT, 2, 3))) {
        va_list args;
        va_start(args, format);
        m_log.vevent(format, args);
        va_end(args);
    }

    // Lists the devices plugged in at this moment, in scenario order, with an ID of 0 matching
    // any. A device with listed = 3 gives three entries and adds 3 to the logged count. The caller
    // owns the list.
    hid_device_info* enumerate(unsigned short vendorId, unsigned short productId) {
        SerializedCall call(*this, "hid_enumerate");
        std::lock_guard lock(m_mutex);
        const double now = secondsNow();
        hid_device_info* head = nullptr;
        // Points at the link to fill next, first head and then the last entry's next, so the first
        // entry needs no special case.
        hid_device_info** tail = &head;
        int count = 0;
        for (const auto& d : m_scenario.devices) {
            if (!hidsim::pluggedAt(d, now)) continue;
            if ((vendorId && vendorId != d.vendorId) || (productId && productId != d.productId))
                continue;
            for (int k = 0; k < d.listed; ++k) {
                auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
                fillInfo(*info, d, k);
                *tail = info;
                tail = &info->next;
                ++count;
            }
        }
        event("enumerate listed=%d", count);
        if (!head) setGlobalError(L"No HID devices with requested VID/PID found in the system.");
        return head;
    }

    // An entry of hid_enumerate's list, which hid_free_enumeration frees.
    static void fillInfo(hid_device_info& info, const hidsim::DeviceConfig& d, int copy) {
        fillNumbers(info, d, copy);
        info.path = strdup(hidsim::collectionPath(d.path, copy, d.listed).c_str());
        info.serial_number = wideDup(widen(d.serial));
        info.manufacturer_string = wideDup(widen(d.manufacturer));
        info.product_string = wideDup(widen(d.product));
    }

    // The part shared by list entries and open handles. The strings are left to the callers
    // because their ownership differs: malloc copies in a list, the handle's own buffers in a
    // handle.
    static void fillNumbers(hid_device_info& info, const hidsim::DeviceConfig& d, int copy) {
        info.vendor_id = d.vendorId;
        info.product_id = d.productId;
        info.release_number = 0x0100;
        info.usage_page = d.usagePage;
        // Gives a device's listed collections different usages: copy 0 has usage 1, copy 2 has
        // usage 3.
        info.usage = static_cast<unsigned short>(1 + copy);
        info.interface_number = 0;
        info.next = nullptr;
        info.bus_type = HID_API_BUS_USB;
    }

    // Whether `path` is one that hid_enumerate gives for the device.
    static bool opensAt(const hidsim::DeviceConfig& d, const char* path) {
        for (int k = 0; k < d.listed; ++k)
            if (hidsim::collectionPath(d.path, k, d.listed) == path) return true;
        return false;
    }

    // Looks for a device that is plugged in now and lists this path, applies the scenario's open
    // failures, then builds the handle. A null path matches nothing and is reported as missing.
    hid_device* open(const char* path) {
        SerializedCall call(*this, "hid_open_path");
        std::lock_guard lock(m_mutex);
        const double now = secondsNow();
        // The device count stands for no match until the loop finds one.
        std::size_t index = m_scenario.devices.size();
        const hidsim::PlugInterval* interval = nullptr;
        for (std::size_t i = 0; i < m_scenario.devices.size(); ++i) {
            const auto& d = m_scenario.devices[i];
            // The interval is kept as well as tested, since its end becomes the handle's unplug
            // time. Among devices with the same path, the first one plugged in now is taken.
            if (path && opensAt(d, path) && (interval = hidsim::pluggedAt(d, now)) != nullptr) {
                index = i;
                break;
            }
        }
        const std::string shownPath = path ? path : "(null)";
        if (index == m_scenario.devices.size()) {
            event("open-missing path=%s", shownPath.c_str());
            hidsim::setOpenFailure(shownPath, hidsim::OpenFailure::Missing);
            return nullptr;
        }
        const auto& d = m_scenario.devices[index];
        // Counted per device and from 1: with openFailures = 2, attempts 1 and 2 are refused and
        // the third opens. Refused attempts use up no connection number.
        const int attempt = ++m_openAttempts[index];
        if (d.openFailAlways || attempt <= d.openFailures) {
            event("open-fail device=%s path=%s attempt=%d reason=permission", d.name.c_str(),
                  d.path.c_str(), attempt);
            hidsim::setOpenFailure(shownPath, hidsim::OpenFailure::PermissionDenied);
            return nullptr;
        }
        auto h = std::make_unique<hid_device_>();
        h->conn = ++m_connections;
        h->config = &d;
        h->openedAt = Clock::now();
        // Fixed at opening: if the device is plugged in again later, this handle stays dead and
        // the program has to open a new one.
        h->unpluggedAt = at(interval->end);
        h->path = d.path;
        h->manufacturer = widen(d.manufacturer);
        h->product = widen(d.product);
        h->serial = widen(d.serial);
        // hid_get_device_info's answer lives as long as the handle: its strings are the handle's
        // own.
        fillNumbers(h->info, d, 0);
        // These pointers lead into the handle's own strings, so they are set after the strings are
        // filled, and the strings must not be changed while the handle exists.
        h->info.path = h->path.data();
        h->info.serial_number = h->serial.data();
        h->info.manufacturer_string = h->manufacturer.data();
        h->info.product_string = h->product.data();
        h->stream = std::make_unique<hidsim::ReportStream>(d, h->conn, h->openedAt);
        if (!m_logDir.empty() && m_scenario.logReports) {
            try {
                h->log = std::make_unique<hidsim::ReportLog>(m_logDir, h->conn);
            } catch (const std::runtime_error& e) {
                fatal(e.what());
            }
        }
        char id[8];
        std::snprintf(id, sizeof id, "%d", d.reportId);
        event("open conn=%d device=%s path=%s report-length=%zu report-id=%s rate=%g", h->conn,
              d.name.c_str(), d.path.c_str(), d.reportLength, d.reportId ? id : "none", d.rate);
        setGlobalError(L"Success");
        // The vector holds pointers, so its growth never moves a handle the program already has.
        m_handles.push_back(std::move(h));
        return m_handles.back().get();
    }

    // Ends a connection and logs its totals. It works on the handle's mutex alone; the handle
    // stays in m_handles, where restart finds it marked closed.
    void close(hid_device* dev) {
        SerializedCall call(*this, "hid_close");
        // The exchange lets exactly one call do the closing, even when two arrive together; the
        // others only warn.
        if (dev->closed.exchange(true)) {
            warning("close-twice conn=%d", dev->conn);
            return;
        }
        if (dev->readers.load() != 0) warning("close-during-read conn=%d", dev->conn);
        std::lock_guard lock(dev->mutex);
        // Closed with reports still queued from before an unplug: they go with it.
        if (dev->failed) logReadFail(dev);
        dev->log.reset();
        const double seconds = std::chrono::duration<double>(Clock::now() - dev->openedAt).count();
        event("close conn=%d reports=%llu dropped=%llu seconds=%.3f max-timeout-ms=%d", dev->conn,
              static_cast<unsigned long long>(dev->stream->taken()),
              static_cast<unsigned long long>(dev->stream->dropped()), seconds, dev->maxTimeoutMs);
        // The handle itself stays allocated, so that a late use is reported rather than a crash.
    }

    // Runs at hid_exit and again at process exit. Handles already closed have no report log left
    // and are passed over.
    void flushAll() {
        std::lock_guard lock(m_mutex);
        for (const auto& h : m_handles) {
            std::lock_guard handleLock(h->mutex);
            if (h->log) h->log->flush();
        }
        m_log.flush();
    }

    template <typename... Args>
    void warning(const char* format, Args... args) {
        // The format is put together at run time, so the compiler cannot check it against the
        // arguments as it does for event(). Callers must match them with care.
        std::string f = std::string("warning ") + format;
        event(f.c_str(), args...);
    }

    void logInit() { event("init"); }
    // Closes nothing: the handles, the log and the clock carry on, and a later hid_init does not
    // restart the world.
    void logExit() {
        flushAll();
        event("exit");
    }

  private:
    // hidapi is not thread-safe for init, enumerate, open and close: a
    // program must serialize them. Overlapping calls are logged as warnings.
    class SerializedCall {
      public:
        SerializedCall(Simulator& sim, const char* name) : m_sim(sim) {
            // Starting takes m_mutex on the first call, so this object has to be made before its
            // caller locks that mutex, which is not recursive.
            sim.ensureStarted();
            // fetch_add gives the count before this call: 0 for a lone caller, 1 or more when
            // another is still inside or waiting for the lock. The overlapping call is warned
            // about but goes on.
            if (sim.m_inSerialized.fetch_add(1) != 0) sim.warning("concurrent-calls call=%s", name);
        }
        ~SerializedCall() { m_sim.m_inSerialized.fetch_sub(1); }
        SerializedCall(const SerializedCall&) = delete;
        SerializedCall& operator=(const SerializedCall&) = delete;

      private:
        Simulator& m_sim;
    };

    // Called with m_mutex held. Reads the environment anew each time, so a restart can pick up
    // another scenario or log folder. A scenario that cannot be loaded or a log that cannot be
    // opened ends the process.
    void startLocked() {
        const char* scenarioFile = std::getenv("HIDSIM_SCENARIO");
        if (!scenarioFile || !*scenarioFile)
            fatal("HIDSIM_SCENARIO is not set: it must name the scenario file");
        try {
            m_scenario = hidsim::loadScenario(scenarioFile);
        } catch (const hidsim::ScenarioError& e) {
            fatal(std::string(scenarioFile) + ":" + std::to_string(e.line()) + ": " + e.what());
        }
        m_openAttempts.assign(m_scenario.devices.size(), 0);
        m_connections = 0;
        const char* logDir = std::getenv("HIDSIM_LOG_DIR");
        // Without a folder, neither the events nor the reports are logged.
        m_logDir = logDir ? logDir : "";
        try {
            m_log.open(m_logDir);
        } catch (const std::runtime_error& e) {
            fatal(e.what());
        }
        // Started last, so that the time spent loading does not count as simulated time.
        m_log.startClock();
    }

    std::once_flag m_once;
    std::atomic<int> m_inSerialized{0};
    hidsim::EventLog m_log;  // opened and its clock started only while no other call can run
    std::string m_logDir;
    hidsim::Scenario m_scenario;  // read-only after start

    std::mutex m_mutex;  // guards m_openAttempts, m_connections, m_handles
    // One count per device, in the order of m_scenario.devices.
    std::vector<int> m_openAttempts;
    int m_connections = 0;
    std::vector<std::unique_ptr<hid_device_>> m_handles;
};

Simulator& sim() {
    Simulator& s = Simulator::instance();
    s.ensureStarted();
    return s;
}

// Leaves the error where hid_error will look for it: in the handle, or in the global error when
// there is none.
int notSupported(hid_device* dev, const wchar_t* what) {
    if (dev) {
        std::lock_guard lock(dev->mutex);
        dev->error = std::wstring(what) + L" is not supported by the simulated device";
    } else {
        setGlobalError(std::wstring(what) + L" is not supported by the simulated device");
    }
    return -1;
}

int copyString(hid_device* dev, const std::wstring& value, wchar_t* out, size_t maxlen) {
    if (!dev || !out || maxlen == 0) return -1;
    std::wcsncpy(out, value.c_str(), maxlen);
    // wcsncpy writes no terminator when the text fills the buffer. With maxlen 4, "Modem" becomes
    // "Mod", and the call still returns 0.
    out[maxlen - 1] = L'\0';
    return 0;
}

// Counts a read for its whole length, sleeps included, and uncounts it on every way out. An
// overlapping read is warned about, not refused.
class ReadScope {
  public:
    explicit ReadScope(hid_device* dev) : m_dev(dev) {
        if (dev->readers.fetch_add(1) != 0) sim().warning("concurrent-reads conn=%d", dev->conn);
    }
    ~ReadScope() { m_dev->readers.fetch_sub(1); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

  private:
    hid_device* m_dev;
};

// hidapi's words when its poll finds the device gone.
const wchar_t* const kDisconnected =
    L"hid_read_timeout: unexpected poll error (device disconnected)";

// Called with dev->mutex held. The event says that the handle will deliver
// nothing more, so a failure waits with it while reports queued before an
// unplug can still be read (see readReport): until they are, or the handle
// is closed.
void logReadFail(hid_device* dev) {
    // Repeated reads on a failed handle and its close can all get here, but the event is logged
    // once.
    if (dev->failLogged) return;
    dev->failLogged = true;
    // Flushed before the event, so that whoever sees the event can already read the connection's
    // reports.
    if (dev->log) dev->log->flush();
    sim().event("read-fail conn=%d reason=%s reports=%llu", dev->conn, dev->failReason,
                static_cast<unsigned long long>(dev->stream->taken()));
}

// Called with dev->mutex held.
int failRead(hid_device* dev, const char* reason, const wchar_t* message, bool final) {
    // Records a failure in the handle and gives the -1 that the read returns. final is false while
    // queued reports can still be read, which puts off the read-fail event.
    dev->failed = true;
    dev->failReason = reason;
    if (final) logReadFail(dev);
    dev->error = message;
    return -1;
}

// Reports due before the unplug that nobody has read (at most the queue's
// length): what hidraw still holds for the handle. Called with dev->mutex held.
std::uint64_t queuedAtUnplug(const hid_device* dev) {
    // An injected failure ends the handle at once, so nothing counts as queued after it.
    if (dev->injectedFailure || !hidsim::queueOutlivesUnplug()) return 0;
    return dev->stream->queuedAt(dev->unpluggedAt);
}

// Serves both read calls. Each pass looks at the state under the handle's mutex and either returns
// or sleeps until something may have changed. The unplug is checked first, then an earlier
// failure, the injected failure, a report that is due, and last the timeout. Returns the bytes
// copied, 0 on timeout and -1 on failure.
int readReport(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (!dev) {
        setGlobalError(L"hid_read_timeout: no device handle");
        return -1;
    }
    if (dev->closed) {
        sim().warning("read-after-close conn=%d", dev->conn);
        return -1;
    }
    ReadScope scope(dev);
    const hidsim::DeviceConfig& config = *dev->config;
    const Clock::time_point start = Clock::now();
    // A negative timeout waits without end. A timeout of 0 puts the deadline at the start, which
    // allows one look at the stream and no sleep.
    const Clock::time_point deadline = milliseconds < 0
                                           ? Clock::time_point::max()
                                           : start + std::chrono::milliseconds(milliseconds);
    for (;;) {
        Clock::time_point wake;
        Clock::time_point now;
        {
            // Held for one look only, so that a sleeping read does not block hid_close, hid_error
            // or the flush.
            std::lock_guard lock(dev->mutex);
            dev->maxTimeoutMs = std::max(dev->maxTimeoutMs, milliseconds);
            // Read once per pass, so that the unplug, the reports due and the deadline are judged
            // by the same moment.
            now = Clock::now();
            const bool gone = now >= dev->unpluggedAt;
            // What the kernel had queued for the handle before the unplug
            // goes to a read that does not poll first (a negative timeout);
            // hidapi's poll sees the unplug first.
            const bool draining = gone && milliseconds < 0 && queuedAtUnplug(dev) > 0;
            if (gone && !draining)
                return failRead(dev, "unplugged", kDisconnected, queuedAtUnplug(dev) == 0);
            // An injected failure is lasting. A failure left by a timed read after the unplug does
            // not stop an endless read from emptying the queue.
            if (dev->failed && !draining) return -1;
            // With readFailAfter = 10, ten reports are delivered and the next read fails without
            // waiting for a report. 0 fails the first read, and a negative value turns this off.
            if (!gone && config.readFailAfter >= 0 &&
                dev->stream->taken() >= static_cast<std::uint64_t>(config.readFailAfter)) {
                dev->injectedFailure = true;
                return failRead(dev, "injected", L"Input/output error", true);
            }

            // After an unplug the stream is asked only for what was due by then, not for reports
            // the device would have sent later. When nothing is due, wake says when to look again.
            if (dev->stream->take(gone ? dev->unpluggedAt : now, wake)) {
                const std::vector<std::uint8_t>& report = dev->stream->report();
                // The kernel gives an unnumbered device's reports without an ID byte.
                const unsigned char* from = config.reportId ? report.data() : report.data() + 1;
                const std::size_t full = config.reportId ? report.size() : report.size() - 1;
                // A smaller buffer gets the beginning of the report and the rest is lost to the
                // program, as the report has been taken. The warning comes once per handle.
                const std::size_t n = std::min(full, length);
                std::memcpy(data, from, n);
                if (n < full && !dev->warnedShortRead) {
                    dev->warnedShortRead = true;
                    sim().warning("short-read conn=%d buffer=%zu report=%zu", dev->conn, length,
                                  full);
                }
                // The whole report is logged, even when the program's buffer was too short for it.
                if (dev->log) dev->log->write(report.data(), report.size());
                dev->error = L"Success";
                return static_cast<int>(n);
            }
        }
        // Tested after the look at the stream, so a report already due is returned even with a
        // timeout of 0.
        if (now >= deadline) return 0;
        // The unplug time is among the wake-ups so that a waiting read fails when the device goes,
        // not at its next report or deadline. The mutex is free here, and the next pass checks
        // everything again.
        std::this_thread::sleep_until(std::min({wake, deadline, dev->unpluggedAt}));
    }
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) {
    // Only logs the call. A program may leave it out, since whichever call comes first starts the
    // simulator.
    sim().logInit();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) {
    sim().logExit();
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id) {
    return sim().enumerate(vendor_id, product_id);
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
    while (devs) {
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

// Enumerates and then opens the first match by its path, so the log shows both steps. A null
// serial number accepts any device with the IDs. A device unplugged between the two steps fails in
// hid_open_path.
HID_API_EXPORT hid_device* HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t* serial_number) {
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    std::string path;
    for (hid_device_info* d = list; d; d = d->next) {
        if (!serial_number ||
            (d->serial_number && std::wcscmp(serial_number, d->serial_number) == 0)) {
            // Copied, because the entry's path is freed with the list before the device is opened.
            path = d->path;
            break;
        }
    }
    hid_free_enumeration(list);
    if (path.empty()) {
        setGlobalError(
            L"No HID devices with requested VID/PID/(SerialNumber) found in the system.");
        return nullptr;
    }
    return hid_open_path(path.c_str());
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) { return sim().open(path); }

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char*, size_t) {
    return notSupported(dev, L"hid_write");
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data,
                                                 size_t length, int milliseconds) {
    return readReport(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
    bool nonblocking = false;
    if (dev) {
        // Released before readReport, which locks the same mutex itself. A null handle is passed
        // on, so that readReport sets the error.
        std::lock_guard lock(dev->mutex);
        nonblocking = dev->nonblocking;
    }
    // Blocking mode waits without end, and that is the only kind of read that can still fetch
    // reports queued before an unplug.
    return readReport(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (!dev) return -1;
    std::lock_guard lock(dev->mutex);
    dev->nonblocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char*,
                                                        size_t) {
    return notSupported(dev, L"hid_send_feature_report");
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char*, size_t) {
    return notSupported(dev, L"hid_get_feature_report");
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device* dev, unsigned char*, size_t) {
    return notSupported(dev, L"hid_get_input_report");
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
    if (dev) sim().close(dev);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device* dev, wchar_t* string,
                                                    size_t maxlen) {
    return copyString(dev, dev ? dev->manufacturer : std::wstring(), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    return copyString(dev, dev ? dev->product : std::wstring(), string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string,
                                                     size_t maxlen) {
    return copyString(dev, dev ? dev->serial : std::wstring(), string, maxlen);
}

// The answer belongs to the handle and must not be given to hid_free_enumeration.
struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info(hid_device* dev) {
    return dev ? &dev->info : nullptr;
}

int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    return notSupported(dev, L"hid_get_indexed_string");
}

int HID_API_EXPORT_CALL hid_get_report_descriptor(hid_device* dev, unsigned char* buf,
                                                  size_t buf_size) {
    if (!dev || !buf) return -1;
    const auto descriptor = hidsim::reportDescriptor(*dev->config);
    // A descriptor longer than the buffer is cut to fit, and the return value is the number of
    // bytes copied.
    const std::size_t n = std::min(buf_size, descriptor.size());
    std::memcpy(buf, descriptor.data(), n);
    return static_cast<int>(n);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
    if (!dev) return hidsim::globalError();
    std::lock_guard lock(dev->mutex);
    // Points into the handle's own string, so the text should be used before another call on the
    // handle changes the error.
    return dev->error.c_str();
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version(void) {
    // The simulator offers 0.14's calls (hid_get_report_descriptor).
    static const hid_api_version version{0, 14, 0};
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str(void) { return "0.14.0"; }

// Goes to the instance directly, because restart makes sure of the first start itself. Returns 0,
// or -1 while a handle is still open.
int HID_API_EXPORT_CALL hidsim_restart(void) { return Simulator::instance().restart(); }

}  // extern "C"
