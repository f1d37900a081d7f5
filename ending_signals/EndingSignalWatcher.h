// An ending signal seen by an event loop, which lets go of what it holds first.
#pragma once

#include <QObject>

#include <functional>

// While it lives, an ending signal that CatchEndingSignals counted runs `release` on this
// object's thread, between two events, and then ends the process by the same signal
// (EndBySignal). Where the system gives no descriptor to watch, the count is looked at a few
// times a second.
class EndingSignalWatcher : public QObject {
    Q_OBJECT

public:
    explicit EndingSignalWatcher(std::function<void()> release, QObject* parent = nullptr);

private:
    void arrived();

    std::function<void()> release_;
};
