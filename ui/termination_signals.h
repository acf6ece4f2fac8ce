#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, Ctrl+C in a terminal, kill) into
// the Qt signal received() on the thread that created this object, so the
// program can close its window the normal way and save what it recorded.
//
// The signal handler itself only writes one byte to a pipe; everything else
// happens in the event loop. One instance per process; it restores the
// default handlers when destroyed.
class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

  signals:
    void received();

  private:
    void drain();

    QSocketNotifier* m_notifier = nullptr;
};
