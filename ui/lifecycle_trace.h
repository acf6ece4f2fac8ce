#pragma once
// A trace of how the program is asked to end and what it does then, for
// finding out where a request went when the window seems to ignore one.
//
// Off unless enabled through Qt's logging rules:
//   QT_LOGGING_RULES="callerid.lifecycle.info=true" callerid-recorder
// Each line goes to the standard error with the seconds since the
// LifecycleTrace was made, for example
//   callerid.lifecycle: 5.412 s: the X server delivered WM_DELETE_WINDOW
//   callerid.lifecycle: 5.412 s: close event
//
// Threads: the user-interface thread only. When the trace is off nothing is
// installed and a trace point costs one test of a flag.

#include <QLoggingCategory>

#include <memory>

class QAbstractNativeEventFilter;

Q_DECLARE_LOGGING_CATEGORY(lcLifecycle)

namespace ui {

// Starts the trace's clock and, when the trace is on and Qt runs on X11,
// watches the X events for a request to close a window before Qt acts on
// it: a line there and none for the close event tells that the request
// reached the program and was lost inside it. Make one after the
// QApplication and let it go before; the watch ends with it.
class LifecycleTrace {
  public:
    LifecycleTrace();
    ~LifecycleTrace();
    LifecycleTrace(const LifecycleTrace&) = delete;
    LifecycleTrace& operator=(const LifecycleTrace&) = delete;

  private:
    std::unique_ptr<QAbstractNativeEventFilter> m_closeRequestWatch;
};

// One line of the trace (when it is on): what, after the time.
void TraceLifecycle(const QString& what);

}  // namespace ui
