// What every tool window of the main window does: it opens where the user last left it, else
// beside the main window, always inside the available area of a screen; it remembers its place
// and size across runs; Ctrl+W and Escape close it.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>

class QWidget;

// Where a window whose frame is `size` goes beside the main window's frame `main`, on a screen
// whose available area is `area`: right of it, else left of it, else as near its right as the
// area allows; shrunk to the area where it is larger. All in the screen's logical pixels.
QRect PlaceBeside(const QRect& main, QSize size, const QRect& area);
// `wanted` shrunk to `area` where it is larger and moved the least that puts it inside.
QRect KeepInside(QRect wanted, const QRect& area);

class ToolWindow : public QObject {
    Q_OBJECT

public:
    // `window`, a tool window of `main`, keeps its place under its object name in the settings
    // of the tool windows (the main window keeps none), and closes with the main window.
    ToolWindow(QWidget& window, QWidget& main);

    // Before the first show: the remembered place and size, else its present size beside the
    // main window; kept inside the area of the screen it lands on.
    void Place();
    // After the window changed its own size: moved back inside its screen's area if it left it.
    void KeepOnScreen();

    // The settings file of the tool windows; empty where the OS names no place for settings.
    static QString SettingsPath();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window's frame around a client area of `size`: the window's own frame once shown,
    // the main window's before, which the window manager draws alike.
    QSize FrameAround(QSize size) const;
    void Remember() const;

    QWidget& window_;
    QWidget& main_;
};
