// The environment of a program run with no display at all, for checking what needs none.
#pragma once

#include <QProcessEnvironment>

// This process's environment without DISPLAY and WAYLAND_DISPLAY, and with the X platform
// asked for, so that anything that reaches for the window system fails.
inline QProcessEnvironment EnvironmentWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}
