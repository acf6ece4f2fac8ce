#include "connection.h"

#include <cmath>

#include "protocol.h"

namespace hidsim::hidstack {

namespace {

// Reports written ahead of the reads at most when the queue is unbounded.
constexpr std::size_t kUnboundedAhead = 4096;

}  // namespace

DWORD MillisecondsUntil(Clock::time_point when) {
    if (when == Clock::time_point::max()) return INFINITE;
    const auto left = std::chrono::duration<double, std::milli>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::ceil(left));
}

Connection::Connection(ConnectionHost& host, const DeviceConfig& device, OwnedHandle pipe,
                       const PlugEnd& end)
    : m_host(host), m_device(device), m_pipe(std::move(pipe)), m_end(end) {
    m_thread = std::thread([this] { run(); });
}

Connection::~Connection() { m_thread.join(); }

void Connection::run() {
    finish(serve());
    m_finished = true;
}

Connection::Ending Connection::serve() {
    if (!postRead()) return Ending::ClientClosed;
    for (;;) {
        DWORD timeout = INFINITE;
        if (m_stream) {
            if (!mayTake() && m_sent.empty()) return Ending::Injected;
            Clock::time_point wake = Clock::time_point::max();
            const std::size_t ahead =
                m_device.queueLimit != 0 ? m_device.queueLimit : kUnboundedAhead;
            while (m_sent.size() < ahead && mayTake() &&
                   m_stream->take(Clock::now(), wake, m_sent.size())) {
                if (!send(m_stream->report().data(), m_stream->report().size(), false))
                    return Ending::ClientClosed;
                wake = Clock::time_point::max();
            }
            timeout = MillisecondsUntil(wake);
        }
        const HANDLE events[] = {m_end.event.get(), m_in.event(),
                                 m_sent.empty() ? nullptr : m_sent.front()->io.event()};
        const DWORD which =
            ::WaitForMultipleObjects(m_sent.empty() ? 2 : 3, events, FALSE, timeout);
        if (which == WAIT_FAILED) {
            m_host.log().event("warning wait-failed conn=%d error=%lu", m_conn, ::GetLastError());
            return Ending::ClientClosed;
        }
        if (which == WAIT_OBJECT_0) return m_end.unplugged ? Ending::Unplugged : Ending::Quit;
        if (which == WAIT_OBJECT_0 + 1 && !requestArrived()) return Ending::ClientClosed;
        if (which == WAIT_OBJECT_0 + 2 && !oldestRead()) return Ending::ClientClosed;
    }
}

// The reports a connection may have before its reads fail, as the scenario says.
bool Connection::mayTake() const {
    return m_device.readFailAfter < 0 ||
           m_stream->taken() < static_cast<std::uint64_t>(m_device.readFailAfter);
}

bool Connection::postRead() { return m_in.read(m_pipe.get(), m_request, sizeof m_request); }

// The client writes only its "start"; a read that fails is its close.
bool Connection::requestArrived() {
    DWORD bytes = 0;
    if (m_in.result(m_pipe.get(), bytes)) {
        handleRequest(std::string_view(m_request, bytes));
    } else if (::GetLastError() == ERROR_MORE_DATA) {
        m_host.log().event("warning request-too-long device=%s", m_device.name.c_str());
    } else {
        return false;
    }
    return postRead();
}

void Connection::handleRequest(std::string_view request) {
    if (request.substr(0, request.find(' ')) != kStart) {
        m_host.log().event("warning unknown-request device=%s", m_device.name.c_str());
        return;
    }
    if (m_conn != 0) {
        m_host.log().event("warning start-twice conn=%d", m_conn);
        return;
    }
    m_conn = m_host.admit(m_device);
    if (m_conn != 0) {
        m_openedAt = Clock::now();
        m_stream.emplace(m_device, m_conn, m_openedAt);
        m_bin = m_host.reportLog(m_conn);
    }
    // The reports follow the answer, which the stub reads first.
    const std::string_view answer = m_conn != 0 ? kStarted : kRefused;
    send(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), true);
}

bool Connection::send(const std::uint8_t* data, std::size_t length, bool reply) {
    std::unique_ptr<Sent> sent;
    if (m_spare.empty()) {
        sent = std::make_unique<Sent>();
    } else {
        sent = std::move(m_spare.back());
        m_spare.pop_back();
    }
    sent->bytes.assign(data, data + length);
    sent->reply = reply;
    if (!sent->io.write(m_pipe.get(), sent->bytes.data(), static_cast<DWORD>(length))) return false;
    m_sent.push_back(std::move(sent));
    return true;
}

// The oldest message written has been read, or the client has gone.
bool Connection::oldestRead() {
    std::unique_ptr<Sent> sent = std::move(m_sent.front());
    m_sent.pop_front();
    DWORD bytes = 0;
    const bool read = sent->io.result(m_pipe.get(), bytes);
    if (read && !sent->reply) delivered(sent->bytes);
    m_spare.push_back(std::move(sent));
    return read;
}

void Connection::delivered(const std::vector<std::uint8_t>& report) {
    ++m_delivered;
    if (m_bin) m_bin->write(report.data(), report.size());
}

void Connection::finish(Ending why) {
    // What the client had read by now was delivered; the rest never will be.
    ::CancelIoEx(m_pipe.get(), nullptr);
    DWORD bytes = 0;
    for (const auto& sent : m_sent) {
        if (sent->io.finish(m_pipe.get(), bytes) && !sent->reply) delivered(sent->bytes);
    }
    m_sent.clear();
    m_in.finish(m_pipe.get(), bytes);
    if (m_bin) m_bin->flush();
    if (m_conn != 0 && (why == Ending::Unplugged || why == Ending::Injected)) {
        m_host.log().event("read-fail conn=%d reason=%s reports=%llu", m_conn,
                           why == Ending::Unplugged ? "unplugged" : "injected",
                           static_cast<unsigned long long>(m_delivered));
    }
    // The client's pending and later reads fail, as hidapi's do at an unplug.
    m_pipe.reset();
    m_bin.reset();
    if (m_conn != 0 && m_stream) {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_openedAt).count();
        m_host.log().event("close conn=%d reports=%llu dropped=%llu seconds=%.3f", m_conn,
                           static_cast<unsigned long long>(m_delivered),
                           static_cast<unsigned long long>(m_stream->dropped()), seconds);
    }
}

}  // namespace hidsim::hidstack
