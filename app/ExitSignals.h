// The signals that end the program, handled in the event loop so that it can let go of its
// port first.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// While it lives, SIGTERM, SIGINT and SIGHUP each run `release` on the user-interface thread,
// between two events, and then end the process by the same signal, so that whoever started it
// sees how it ended. A handler only writes the signal's number into a pipe; no call of the
// program's own is cut short. SIGPIPE is ignored: a write to a pipe whose reader went away
// then fails with EPIPE and is reported like any other failed write.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(std::function<void()> release, QObject* parent = nullptr);
    ~ExitSignals() override;

private:
    void arrived();

    std::function<void()> release_;
    QSocketNotifier* notifier_ = nullptr;
};
