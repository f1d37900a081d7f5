// Closes the window when the X server destroys it at another client's request.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>

class QWidget;

// Another client may destroy a window outright (`xdotool windowclose`, a task manager's
// "force close"). Qt's X11 platform passes the destroy notice over, so the widget still counts
// as open and the process would live on without a window; this closes the widget instead.
class DestroyedWindowCloser : public QAbstractNativeEventFilter {
public:
    explicit DestroyedWindowCloser(QWidget* window);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
};
