// A timer that is enabled rather than started: enabling a running timer keeps its phase.
#pragma once

#include <QTimer>

class Timer : public QTimer {
    Q_OBJECT

public:
    Timer(std::chrono::milliseconds interval, QObject* parent)
        : QTimer(parent) {
        setInterval(interval);
    }

    // Enabling a stopped timer starts its interval afresh; disabling drops the pending tick;
    // enabling an enabled timer changes nothing, unlike QTimer::start().
    void setEnabled(bool enabled) {
        if (!enabled)
            stop();
        else if (!isActive())
            start();
    }
};
