#include "device/tnrhid.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "device/background_thread.h"
#include "device/report_descriptor.h"

namespace device {

struct TnrHid::Connection {
    std::unique_ptr<HidHandle> handle;
    std::vector<std::uint8_t> report;  // sized to the input report length at open
    bool numbered = false;
    std::atomic<bool> stop{false};
    std::thread reader;
};

// Opening and closing are done by one thread at a time: the transition's
// owner. Other threads wait for it, so a close is complete (OnClose
// included) for every thread that calls SetActive afterwards. The owner
// calling SetActive again (from inside OnClose) is re-entrant.
class TnrHid::Transition {
  public:
    explicit Transition(TnrHid& link) : m_link(link), m_lock(link.m_stateMutex) {
        const auto me = std::this_thread::get_id();
        m_link.m_transitionDone.wait(m_lock, [&] {
            return m_link.m_transitionOwner == std::thread::id{} || m_link.m_transitionOwner == me;
        });
        m_reentrant = m_link.m_transitionOwner == me;
        m_link.m_transitionOwner = me;
    }
    ~Transition() {
        if (m_reentrant) return;
        if (!m_lock.owns_lock()) m_lock.lock();
        m_link.m_transitionOwner = std::thread::id{};
        m_link.m_transitionDone.notify_all();
    }
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    bool reentrant() const { return m_reentrant; }
    // Lets other threads read the state while the owner does slow work.
    void unlock() { m_lock.unlock(); }
    void lock() { m_lock.lock(); }

  private:
    TnrHid& m_link;
    std::unique_lock<std::mutex> m_lock;
    bool m_reentrant = false;
};

namespace {

// The closing thread joins a reader unless it is that reader: a handler on
// the reader thread may close the link, and a thread cannot join itself.
void joinUnlessSelf(std::thread& thread) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

std::string describe(std::uint16_t vendorId, std::uint16_t productId) {
    char text[16];
    std::snprintf(text, sizeof text, "HID %04x:%04x", vendorId, productId);
    return text;
}

}  // namespace

TnrHid::ReadLayout TnrHid::LayoutFor(std::span<const std::uint8_t> descriptor) {
    const std::optional<ReportLayout> layout = parseReportDescriptor(descriptor);
    if (!layout || layout->inputReportLength <= 1) return ReadLayout{};
    return ReadLayout{layout->inputReportLength, layout->numbered, false};
}

TnrHid::TnrHid(HidBackend& backend) : m_backend(backend) {}

TnrHid::~TnrHid() {
    close();
    std::unique_ptr<Connection> retired;
    {
        std::lock_guard lock(m_stateMutex);
        retired = std::move(m_retired);
    }
    if (retired) joinUnlessSelf(retired->reader);
}

bool TnrHid::Active() const {
    std::lock_guard lock(m_stateMutex);
    return m_connection != nullptr;
}

void TnrHid::SetActive(bool active) {
    if (active) {
        open();
    } else {
        close();
    }
}

bool TnrHid::SharedMode() const {
    std::lock_guard lock(m_listMutex);
    return m_sharedMode;
}

void TnrHid::SetSharedMode(bool shared) {
    std::lock_guard lock(m_listMutex);
    m_sharedMode = shared;
}

int TnrHid::DeviceIndex() const {
    std::lock_guard lock(m_listMutex);
    return m_deviceIndex;
}

void TnrHid::SetDeviceIndex(int index) {
    std::lock_guard lock(m_listMutex);
    m_deviceIndex = index;
}

void TnrHid::RefreshDeviceList() {
    std::vector<Entry> entries;
    std::vector<std::string> names;
    for (DeviceInfo& info : m_backend.enumerate()) {
        // A device with several top-level collections is listed once per
        // collection under one path; the link opens paths, so keep the first.
        const bool seen = std::any_of(entries.begin(), entries.end(),
                                      [&](const Entry& e) { return e.path == info.path; });
        if (seen) continue;
        std::string name = info.product.empty() ? describe(info.vendorId, info.productId)
                                                : std::move(info.product);
        names.push_back(name);
        entries.push_back(Entry{std::move(info.path), std::move(name), std::move(info.manufacturer),
                                info.vendorId, info.productId});
    }
    {
        std::lock_guard lock(m_listMutex);
        m_devices = std::move(entries);
    }
    if (m_onDeviceListChanged) {
        try {
            m_onDeviceListChanged(names);
        } catch (...) {
        }
    }
}

int TnrHid::DeviceCount() const {
    std::lock_guard lock(m_listMutex);
    return static_cast<int>(m_devices.size());
}

std::string TnrHid::DeviceName(int index) const {
    std::lock_guard lock(m_listMutex);
    if (index < 0 || index >= static_cast<int>(m_devices.size())) return {};
    return m_devices[static_cast<std::size_t>(index)].name;
}

std::vector<std::string> TnrHid::DeviceNames() const {
    std::lock_guard lock(m_listMutex);
    std::vector<std::string> names;
    names.reserve(m_devices.size());
    for (const Entry& e : m_devices) names.push_back(e.name);
    return names;
}

const TnrHid::Entry* TnrHid::currentEntry() const {
    if (m_deviceIndex < 0 || m_deviceIndex >= static_cast<int>(m_devices.size())) return nullptr;
    return &m_devices[static_cast<std::size_t>(m_deviceIndex)];
}

std::string TnrHid::Manufacturer() const {
    std::lock_guard lock(m_listMutex);
    const Entry* e = currentEntry();
    return e ? e->manufacturer : std::string();
}

std::uint16_t TnrHid::VendorID() const {
    std::lock_guard lock(m_listMutex);
    const Entry* e = currentEntry();
    return e ? e->vendorId : 0;
}

std::uint16_t TnrHid::ProductID() const {
    std::lock_guard lock(m_listMutex);
    const Entry* e = currentEntry();
    return e ? e->productId : 0;
}

bool TnrHid::HasCurrentDevice() const {
    std::lock_guard lock(m_listMutex);
    return currentEntry() != nullptr;
}

void TnrHid::SetOnAfterReceive(AfterReceiveHandler handler) {
    m_onAfterReceive = std::move(handler);
}

void TnrHid::SetOnClose(CloseHandler handler) { m_onClose = std::move(handler); }

void TnrHid::SetOnDeviceListChanged(DeviceListHandler handler) {
    m_onDeviceListChanged = std::move(handler);
}

void TnrHid::open() {
    const auto me = std::this_thread::get_id();
    Transition transition(*this);
    if (transition.reentrant()) {
        throw OpenError(OpenError::Reason::Other, {}, "the link cannot be opened while it closes");
    }
    if (m_connection) return;
    if (m_retired && m_retired->reader.get_id() == me) {
        throw OpenError(OpenError::Reason::Other, {},
                        "the link cannot be reopened from its own reader thread");
    }
    std::unique_ptr<Connection> retired = std::move(m_retired);
    transition.unlock();
    if (retired) joinUnlessSelf(retired->reader);
    retired.reset();

    Entry entry;
    bool shared = true;
    {
        std::lock_guard lock(m_listMutex);
        const Entry* current = currentEntry();
        if (current == nullptr) {
            throw OpenError(OpenError::Reason::Other, {}, "no device is selected");
        }
        entry = *current;
        shared = m_sharedMode;
    }

    auto connection = std::make_unique<Connection>();
    connection->handle = m_backend.open(entry.path, shared);
    const ReadLayout layout = LayoutFor(connection->handle->reportDescriptor());
    const std::size_t length = layout.length;
    connection->numbered = layout.numbered;
    if (length > kMaxReportLength) {
        throw OpenError(OpenError::Reason::Other, entry.path,
                        "the device declares input reports of " + std::to_string(length) +
                            " bytes, more than the " + std::to_string(kMaxReportLength) +
                            " this link handles");
    }
    connection->report.assign(length, 0);

    transition.lock();
    // The reader must find its connection installed, or it would take a
    // failed first read for somebody else's close.
    Connection& installed = *connection;
    m_connection = std::move(connection);
    try {
        installed.reader = StartBackgroundThread([this, &installed] { readLoop(installed); });
    } catch (...) {
        connection = std::move(m_connection);
        transition.unlock();
        connection.reset();
        throw;
    }
}

void TnrHid::close() {
    Transition transition(*this);
    // Re-entered from OnClose: the close in progress is this very one.
    if (transition.reentrant()) return;
    std::unique_ptr<Connection> connection = std::move(m_connection);
    std::unique_ptr<Connection> retired;
    if (m_retired && m_retired->reader.get_id() != std::this_thread::get_id()) {
        retired = std::move(m_retired);
    }
    transition.unlock();
    if (retired) {
        joinUnlessSelf(retired->reader);
        retired.reset();
    }
    if (!connection) return;

    connection->stop.store(true, std::memory_order_release);
    connection->handle->interrupt();
    joinUnlessSelf(connection->reader);
    finishClose(std::move(connection));
}

void TnrHid::finishClose(std::unique_ptr<Connection> connection) {
    // Never close a handle while it is read: the reader has returned, or
    // this is the reader thread itself, between two reads.
    connection->handle.reset();
    if (m_onClose) {
        try {
            m_onClose(*this);
        } catch (...) {
        }
    }
    if (connection->reader.joinable()) {
        // Closed on its own reader thread: someone else joins it later.
        std::lock_guard lock(m_stateMutex);
        m_retired = std::move(connection);
    }
}

void TnrHid::readLoop(Connection& connection) {
    std::uint8_t* const report = connection.report.data();
    const std::size_t length = connection.report.size();
    // hidapi hands over an unnumbered device's reports without an ID byte;
    // they go in behind the 0 that the fill leaves in front.
    std::uint8_t* const target = connection.numbered ? report : report + 1;
    const std::size_t capacity = connection.numbered ? length : length - 1;
    const auto received = static_cast<std::uint32_t>(length);

    while (!connection.stop.load(std::memory_order_acquire)) {
        std::fill(report, report + length, std::uint8_t{0});
        const int got = connection.handle->read(target, capacity, kReadTimeoutMs);
        if (got < 0) {
            if (!connection.stop.load(std::memory_order_acquire)) closeAfterFailedRead(connection);
            return;
        }
        // A report read while a close is starting is still delivered: the
        // closer waits for this thread, and no report that was read is lost.
        if (got == 0) continue;
        if (m_onAfterReceive) {
            try {
                m_onAfterReceive(*this, report, received);
            } catch (...) {
            }
        }
    }
}

void TnrHid::closeAfterFailedRead(Connection& connection) {
    std::unique_ptr<Connection> own;
    std::unique_ptr<Connection> retired;
    {
        std::unique_lock lock(m_stateMutex);
        // Wait out an open that is still finishing; a closer that got here
        // first has taken the connection and is joining this thread.
        m_transitionDone.wait(lock, [&] {
            return m_transitionOwner == std::thread::id{} || m_connection.get() != &connection;
        });
        if (m_connection.get() != &connection) return;
        own = std::move(m_connection);
        retired = std::move(m_retired);
        m_transitionOwner = std::this_thread::get_id();
    }
    if (retired) joinUnlessSelf(retired->reader);
    retired.reset();

    finishClose(std::move(own));

    std::lock_guard lock(m_stateMutex);
    m_transitionOwner = std::thread::id{};
    m_transitionDone.notify_all();
}

}  // namespace device
