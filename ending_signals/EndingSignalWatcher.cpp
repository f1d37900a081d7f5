// An ending signal handled between two events.
#include "EndingSignalWatcher.h"

#include "EndingSignals.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>

namespace {

// How often the count is looked at where no descriptor tells of a signal.
constexpr std::chrono::milliseconds kCountInterval{100};

} // namespace

EndingSignalWatcher::EndingSignalWatcher(std::function<void()> release, QObject* parent)
    : QObject(parent)
    , release_(std::move(release)) {
    if (const int descriptor = EndingSignalDescriptor(); descriptor >= 0) {
        auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &EndingSignalWatcher::arrived);
    } else {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (EndingSignalCount() > 0)
                arrived();
        });
        timer->start(kCountInterval);
    }
}

void EndingSignalWatcher::arrived() {
    if (release_)
        release_();
    EndBySignal(FirstEndingSignal());
}
