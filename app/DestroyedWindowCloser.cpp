// Closes the window when the X server destroys it at another client's request.
#include "DestroyedWindowCloser.h"

#include <QWidget>

#include <xcb/xcb.h>

DestroyedWindowCloser::DestroyedWindowCloser(QWidget* window)
    : window_(window) {}

bool DestroyedWindowCloser::nativeEventFilter(const QByteArray& eventType, void* message,
                                              qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t" || !window_)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit only marks an event another client sent.
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
        return false;
    const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
    if (window_->internalWinId() == 0 || destroyed->window != window_->internalWinId())
        return false;
    // Closed once this event is done with, the usual way: the last window closed ends the
    // event loop. Not filtered out, so Qt sees the notice too.
    QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
    return false;
}
