#include "device_server.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform.h"

namespace hidsim::hidstack {

namespace {

// The answers are short; a write of one completes at once.
constexpr DWORD kControlBuffer = 1 << 16;
// How long a control client may take to ask, read and go.
constexpr DWORD kControlPatienceMs = 5000;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "hidsim: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(2);
}

// Waits a while for an operation that began; false when it failed or took
// too long. `moreData`: a part of a message came, the rest follows.
bool await(HANDLE file, Overlapped& io, DWORD& bytes, bool& moreData) {
    moreData = false;
    if (::WaitForSingleObject(io.event(), kControlPatienceMs) != WAIT_OBJECT_0) {
        io.finish(file, bytes);
        return false;
    }
    if (io.result(file, bytes)) return true;
    moreData = ::GetLastError() == ERROR_MORE_DATA;
    return moreData;
}

}  // namespace

// One plug interval of a device being served: a pipe listening per
// top-level collection, and the clients that connected.
class Plug {
  public:
    Plug(ConnectionHost& host, const DeviceConfig& device, const PlugInterval* interval,
         const std::vector<std::string>& pipeNames);
    // Ends the interval (as end() said, an unplug by default) and waits for
    // every thread of it.
    ~Plug();
    Plug(const Plug&) = delete;
    Plug& operator=(const Plug&) = delete;

    const PlugInterval* interval() const { return m_interval; }
    void end(bool unplugged) { m_end.unplugged = unplugged; }
    void adopt(std::unique_ptr<Connection> connection);

    ConnectionHost& host() { return m_host; }
    const DeviceConfig& device() const { return m_device; }
    const PlugEnd& plugEnd() const { return m_end; }

  private:
    class Listener;

    ConnectionHost& m_host;
    const DeviceConfig& m_device;
    const PlugInterval* m_interval;
    PlugEnd m_end;
    std::mutex m_mutex;  // guards m_connections
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Listener>> m_listeners;  // last: they adopt into the above
};

// Keeps instances of one collection's pipe listening, so that an open never
// finds them all taken, and hands each client to a Connection. An open
// finds the pipe busy when every instance is taken, which a real device
// never is: a taken instance is replaced before its client is handed on,
// and there are four, for a machine so loaded that this thread runs late
// while hidapi lists and opens the device several times over.
class Plug::Listener {
  public:
    Listener(Plug& plug, std::string pipeName) : m_plug(plug), m_name(std::move(pipeName)) {
        for (Slot& slot : m_slots) {
            slot.pipe = createPipeInstance(m_name, 0);
            slot.io.listen(slot.pipe.get());
        }
        m_thread = std::thread([this] { run(); });
    }

    ~Listener() {
        m_thread.join();
        DWORD bytes = 0;
        for (Slot& slot : m_slots) slot.io.finish(slot.pipe.get(), bytes);
    }

  private:
    struct Slot {
        OwnedHandle pipe;
        Overlapped io;
    };

    void run() {
        for (;;) {
            HANDLE events[1 + kSlots] = {m_plug.plugEnd().event.get()};
            for (std::size_t k = 0; k < kSlots; ++k) events[1 + k] = m_slots[k].io.event();
            const DWORD which = ::WaitForMultipleObjects(1 + kSlots, events, FALSE, INFINITE);
            if (which < WAIT_OBJECT_0 + 1 || which > WAIT_OBJECT_0 + kSlots) return;
            Slot& slot = m_slots[which - WAIT_OBJECT_0 - 1];
            OwnedHandle client = std::move(slot.pipe);
            try {
                slot.pipe = createPipeInstance(m_name, 0);
                slot.io.listen(slot.pipe.get());
            } catch (const std::runtime_error& error) {
                fatal(error.what());
            }
            m_plug.adopt(std::make_unique<Connection>(m_plug.host(), m_plug.device(),
                                                      std::move(client), m_plug.plugEnd()));
        }
    }

    Plug& m_plug;
    const std::string m_name;
    static constexpr std::size_t kSlots = 4;
    Slot m_slots[kSlots];
    std::thread m_thread;
};

Plug::Plug(ConnectionHost& host, const DeviceConfig& device, const PlugInterval* interval,
           const std::vector<std::string>& pipeNames)
    : m_host(host), m_device(device), m_interval(interval) {
    try {
        for (const std::string& name : pipeNames)
            m_listeners.push_back(std::make_unique<Listener>(*this, name));
    } catch (...) {
        // The listeners made so far wait for the plug's end: it comes now,
        // or their destructors would wait for ever.
        ::SetEvent(m_end.event.get());
        throw;
    }
}

Plug::~Plug() {
    ::SetEvent(m_end.event.get());
    m_listeners.clear();
    m_connections.clear();
}

void Plug::adopt(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(m_mutex);
    // Handles opened only to ask about the device come and go all the time.
    std::erase_if(m_connections, [](const auto& c) { return c->finished(); });
    m_connections.push_back(std::move(connection));
}

DeviceServer::DeviceServer(Scenario scenario, std::string prefix, std::string logFolder)
    : m_scenario(std::move(scenario)),
      m_prefix(std::move(prefix)),
      m_logFolder(std::move(logFolder)),
      m_plugs(m_scenario.devices.size()),
      m_openAttempts(m_scenario.devices.size(), 0) {
    m_log.open(m_logFolder);
    m_controlPipe = createPipeInstance(m_prefix, kControlBuffer, true);
    m_control = std::thread([this] { serveControl(); });
}

DeviceServer::~DeviceServer() {
    ::SetEvent(m_quit.get());
    m_control.join();
}

void DeviceServer::run() {
    const HANDLE begin[] = {m_quit.get(), m_started.get()};
    if (::WaitForMultipleObjects(2, begin, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        while (::WaitForSingleObject(m_quit.get(), MillisecondsUntil(nextChange(Clock::now()))) ==
               WAIT_TIMEOUT) {
            applyPlugs(Clock::now());
        }
    }
    std::vector<std::unique_ptr<Plug>> plugs;
    {
        std::lock_guard lock(m_mutex);
        plugs.swap(m_plugs);
    }
    for (auto& plug : plugs) {
        if (plug) plug->end(false);
    }
    plugs.clear();
    m_log.event("exit");
    m_log.flush();
}

void DeviceServer::serveControl() {
    try {
        Overlapped io;
        OwnedHandle listening = std::move(m_controlPipe);
        for (;;) {
            io.listen(listening.get());
            const HANDLE events[] = {m_quit.get(), io.event()};
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
                DWORD bytes = 0;
                io.finish(listening.get(), bytes);
                return;
            }
            OwnedHandle client = std::move(listening);
            // The next instance first: the name must never vanish.
            listening = createPipeInstance(m_prefix, kControlBuffer);
            answerOne(std::move(client), io);
        }
    } catch (const std::runtime_error& error) {
        fatal(error.what());
    }
}

void DeviceServer::answerOne(OwnedHandle pipe, Overlapped& io) {
    std::string request;
    char buffer[1024];
    DWORD bytes = 0;
    bool moreData = false;
    do {
        if (!io.read(pipe.get(), buffer, sizeof buffer)) return;
        if (!await(pipe.get(), io, bytes, moreData)) return;
        request.append(buffer, bytes);
    } while (moreData);
    const std::string reply = answer(request);
    if (!io.write(pipe.get(), reply.data(), static_cast<DWORD>(reply.size()))) return;
    if (!await(pipe.get(), io, bytes, moreData)) return;
    // Closed once the client has read the answer and gone.
    if (io.read(pipe.get(), buffer, sizeof buffer)) await(pipe.get(), io, bytes, moreData);
}

std::string DeviceServer::answer(std::string_view request) {
    const std::string_view word = request.substr(0, request.find(' '));
    const std::string_view rest =
        word.size() < request.size() ? request.substr(word.size() + 1) : std::string_view();
    if (word == kQuit) {
        ::SetEvent(m_quit.get());
        return std::string(kStarted);
    }
    ensureStarted();
    if (word == kList || word == kListSize) return listAnswer(word == kList);
    if (word == kDevice || word == kNode) {
        const std::optional<DeviceAnswer> found = findDevice(rest, word == kNode);
        return found ? encode(*found) : std::string();
    }
    m_log.event("warning unknown-control-request");
    return {};
}

std::string DeviceServer::listAnswer(bool logged) {
    std::string paths;
    int count = 0;
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_scenario.devices.size(); ++i) {
        if (!m_plugs[i]) continue;
        const DeviceConfig& device = m_scenario.devices[i];
        for (int k = 0; k < device.listed; ++k, ++count) paths += interfacePath(device, k) + '\n';
    }
    if (logged) m_log.event("enumerate listed=%d", count);
    return paths;
}

std::optional<DeviceAnswer> DeviceServer::findDevice(std::string_view name, bool byInstance) const {
    const std::string key = pipeKey(name);
    for (std::size_t i = 0; i < m_scenario.devices.size(); ++i) {
        for (int k = 0; k < m_scenario.devices[i].listed; ++k) {
            DeviceAnswer answer = describe(i, k);
            const std::string& own =
                byInstance ? answer.instanceId : interfacePath(m_scenario.devices[i], k);
            if (pipeKey(own) == key) return answer;
        }
    }
    return std::nullopt;
}

std::string DeviceServer::interfacePath(const DeviceConfig& device, int collection) const {
    return "\\\\.\\pipe\\" + m_prefix + "\\" +
           collectionPath(device.path, collection, device.listed);
}

DeviceAnswer DeviceServer::describe(std::size_t index, int collection) const {
    const DeviceConfig& device = m_scenario.devices[index];
    DeviceAnswer answer;
    answer.vendorId = device.vendorId;
    answer.productId = device.productId;
    answer.version = 0x0100;
    answer.usagePage = device.usagePage;
    answer.usage = static_cast<std::uint16_t>(1 + collection);
    answer.reportId = device.reportId;
    answer.reportLength = static_cast<std::uint16_t>(device.reportLength);
    char id[96];
    std::snprintf(id, sizeof id, "HID\\VID_%04X&PID_%04X", device.vendorId, device.productId);
    answer.instanceId = id;
    if (device.listed > 1) {
        std::snprintf(id, sizeof id, "&COL%02d", collection + 1);
        answer.instanceId += id;
    }
    answer.instanceId += "\\1&SIMULATED&" + std::to_string(index) + "&0000";
    answer.manufacturer = device.manufacturer;
    answer.product = device.product;
    answer.serial = device.serial;
    return answer;
}

void DeviceServer::ensureStarted() {
    {
        std::lock_guard lock(m_mutex);
        if (m_clockStarted) return;
        m_clockStarted = true;
        m_log.startClock();
        m_log.event("init");
    }
    applyPlugs(m_log.start());
    ::SetEvent(m_started.get());
}

void DeviceServer::applyPlugs(Clock::time_point now) {
    const double seconds = std::chrono::duration<double>(now - m_log.start()).count();
    // Unplugged first, and waited for outside the lock (their connections
    // still log and ask): a device plugged in again at the same moment
    // must not share its pipe's name with the ending one's.
    std::vector<std::unique_ptr<Plug>> ended;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_plugs.size(); ++i) {
            if (m_plugs[i] && m_plugs[i]->interval() != pluggedAt(m_scenario.devices[i], seconds))
                ended.push_back(std::move(m_plugs[i]));
        }
    }
    ended.clear();
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < m_plugs.size(); ++i) {
        const DeviceConfig& device = m_scenario.devices[i];
        const PlugInterval* interval = pluggedAt(device, seconds);
        if (m_plugs[i] || !interval) continue;
        std::vector<std::string> names;
        for (int k = 0; k < device.listed; ++k)
            names.push_back(m_prefix + "\\" + collectionPath(device.path, k, device.listed));
        try {
            m_plugs[i] = std::make_unique<Plug>(*this, device, interval, names);
        } catch (const std::runtime_error& error) {
            fatal(error.what());
        }
    }
}

Clock::time_point DeviceServer::nextChange(Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - m_log.start()).count();
    double next = kNever;
    for (const DeviceConfig& device : m_scenario.devices) {
        for (const PlugInterval& interval : device.plugged) {
            if (interval.start > seconds) next = std::min(next, interval.start);
            if (interval.end > seconds) next = std::min(next, interval.end);
        }
    }
    if (std::isinf(next)) return Clock::time_point::max();
    return m_log.start() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next));
}

int DeviceServer::admit(const DeviceConfig& device) {
    std::lock_guard lock(m_mutex);
    const std::size_t index = static_cast<std::size_t>(&device - m_scenario.devices.data());
    const int attempt = ++m_openAttempts[index];
    if (device.openFailAlways || attempt <= device.openFailures) {
        m_log.event("open-fail device=%s path=%s attempt=%d reason=permission", device.name.c_str(),
                    device.path.c_str(), attempt);
        return 0;
    }
    const int connection = ++m_connections;
    char id[8];
    std::snprintf(id, sizeof id, "%d", device.reportId);
    m_log.event("open conn=%d device=%s path=%s report-length=%zu report-id=%s rate=%g", connection,
                device.name.c_str(), device.path.c_str(), device.reportLength,
                device.reportId ? id : "none", device.rate);
    return connection;
}

std::unique_ptr<ReportLog> DeviceServer::reportLog(int connection) {
    if (m_logFolder.empty() || !m_scenario.logReports) return nullptr;
    try {
        return std::make_unique<ReportLog>(m_logFolder, connection);
    } catch (const std::runtime_error& error) {
        fatal(error.what());
    }
}

}  // namespace hidsim::hidstack
