// The window's modal message boxes, titled with the application's name.
#pragma once

#include <QString>

#include <functional>

enum class MessageKind {
    // A port error message: no icon, one OK button for Enter and Esc, centred on the screen.
    Port,
    // A failed save: a stop icon and one OK button.
    Error,
};

// Where the window's messages go: shows one and returns once it was acknowledged.
using MessageSink = std::function<void(MessageKind kind, const QString& text)>;

// The program's sink: a modal box of the kind's look.
void ShowMessageBox(MessageKind kind, const QString& text);
