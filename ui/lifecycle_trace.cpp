#include "ui/lifecycle_trace.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

Q_LOGGING_CATEGORY(lcLifecycle, "callerid.lifecycle", QtWarningMsg)

namespace ui {

namespace {

QElapsedTimer& traceClock() {
    static QElapsedTimer started;
    return started;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Sees every X event on the user-interface thread just before Qt handles it;
// lets all of them through.
class CloseRequestWatch : public QAbstractNativeEventFilter {
  public:
    explicit CloseRequestWatch(xcb_connection_t* connection)
        : m_protocols(internAtom(connection, "WM_PROTOCOLS")),
          m_deleteWindow(internAtom(connection, "WM_DELETE_WINDOW")) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->format == 32 && client->type == m_protocols &&
            client->data.data32[0] == m_deleteWindow) {
            TraceLifecycle(QStringLiteral("the X server delivered WM_DELETE_WINDOW for window 0x%1")
                               .arg(client->window, 0, 16));
        }
        return false;
    }

  private:
    xcb_atom_t m_protocols;
    xcb_atom_t m_deleteWindow;
};

}  // namespace

LifecycleTrace::LifecycleTrace() {
    traceClock().start();
    if (!lcLifecycle().isInfoEnabled()) return;
    // Qt hands out its X11 interface on platforms without an X server too
    // (offscreen, for one), with no connection behind it: only a connection
    // says that X events will come.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {  // no X server: the window's own lines still come
        TraceLifecycle(QStringLiteral("tracing on the %1 platform").arg(qGuiApp->platformName()));
        return;
    }
    m_closeRequestWatch = std::make_unique<CloseRequestWatch>(connection);
    qGuiApp->installNativeEventFilter(m_closeRequestWatch.get());
    TraceLifecycle(QStringLiteral("tracing; the X server's requests to close are watched"));
}

LifecycleTrace::~LifecycleTrace() {
    if (m_closeRequestWatch) qGuiApp->removeNativeEventFilter(m_closeRequestWatch.get());
}

void TraceLifecycle(const QString& what) {
    if (!lcLifecycle().isInfoEnabled()) return;
    if (!traceClock().isValid()) traceClock().start();
    const double seconds = static_cast<double>(traceClock().nsecsElapsed()) / 1e9;
    qCInfo(lcLifecycle).noquote() << QString::number(seconds, 'f', 3) + " s: " + what;
}

}  // namespace ui
