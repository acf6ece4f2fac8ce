#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace x11tools {

struct Display::Impl {
    ::Display* dpy = nullptr;
    Atom netWmName = None;
    Atom utf8String = None;
    Atom wmProtocols = None;
    Atom wmDeleteWindow = None;

    std::optional<std::string> utf8Property(Window w, Atom property, Atom type) {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actualType, &format, &count,
                               &after, &data) != Success)
            return std::nullopt;
        std::optional<std::string> value;
        if (data && actualType == type && format == 8)
            value = std::string(reinterpret_cast<const char*>(data), count);
        if (data) XFree(data);
        return value;
    }

    std::optional<std::string> title(Window w) {
        if (auto name = utf8Property(w, netWmName, utf8String)) return name;
        XTextProperty text{};
        if (!XGetWMName(dpy, w, &text) || !text.value) return std::nullopt;
        std::optional<std::string> value;
        char** list = nullptr;
        int n = 0;
        if (Xutf8TextPropertyToTextList(dpy, &text, &list, &n) >= Success && n > 0 && list)
            value = std::string(list[0]);
        if (list) XFreeStringList(list);
        XFree(text.value);
        return value;
    }

    std::optional<Window> find(Window w, const std::string& wanted, int depth) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return std::nullopt;
        std::vector<Window> list(children, children + n);
        if (children) XFree(children);
        for (Window child : list) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(dpy, child, &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            if (title(child) == wanted) return child;
            if (depth < 3)
                if (auto found = find(child, wanted, depth + 1)) return found;
        }
        return std::nullopt;
    }
};

namespace {
// A window may vanish between listing and asking; that is not an error here.
int ignoreErrors(::Display*, XErrorEvent*) { return 0; }
}  // namespace

Display::Display(const std::string& name) : m_impl(std::make_unique<Impl>()) {
    m_impl->dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!m_impl->dpy) throw std::runtime_error("cannot open X display '" + name + "'");
    XSetErrorHandler(ignoreErrors);
    m_impl->netWmName = XInternAtom(m_impl->dpy, "_NET_WM_NAME", False);
    m_impl->utf8String = XInternAtom(m_impl->dpy, "UTF8_STRING", False);
    m_impl->wmProtocols = XInternAtom(m_impl->dpy, "WM_PROTOCOLS", False);
    m_impl->wmDeleteWindow = XInternAtom(m_impl->dpy, "WM_DELETE_WINDOW", False);
}

Display::~Display() { XCloseDisplay(m_impl->dpy); }

std::optional<unsigned long> Display::waitForWindow(const std::string& title,
                                                    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        XSync(m_impl->dpy, False);
        if (auto w = m_impl->find(DefaultRootWindow(m_impl->dpy), title, 0)) return *w;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Display::requestClose(unsigned long window) {
    Atom* protocols = nullptr;
    int n = 0;
    bool supported = false;
    if (XGetWMProtocols(m_impl->dpy, window, &protocols, &n)) {
        for (int i = 0; i < n; ++i) supported = supported || protocols[i] == m_impl->wmDeleteWindow;
        XFree(protocols);
    }
    if (!supported) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_impl->wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_impl->wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_impl->dpy, window, False, NoEventMask, &event);
    // A round trip, not just a flush: a client that disconnects right after
    // flushing may have its request dropped by the server, and the window
    // then never hears of it.
    XSync(m_impl->dpy, False);
    return true;
}

std::vector<std::string> Display::netWmState(unsigned long window) {
    ::Display* dpy = m_impl->dpy;
    const Atom property = XInternAtom(dpy, "_NET_WM_STATE", False);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(dpy, window, property, 0, 64, False, XA_ATOM, &actualType, &format,
                           &count, &after, &data) != Success)
        return names;
    if (data && actualType == XA_ATOM && format == 32) {
        // Format 32 arrives as an array of long, whatever the size of long.
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(dpy, atoms[i])) {
                names.emplace_back(name);
                XFree(name);
            }
        }
    }
    if (data) XFree(data);
    return names;
}

}  // namespace x11tools
