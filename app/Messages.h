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
// The same with what the box says under its text: a port error's reason and what to do.
using DetailedMessageSink =
    std::function<void(MessageKind kind, const QString& text, const QString& details)>;

// The program's sink: a modal box of the kind's look, `details` as its informative text.
void ShowMessageBox(MessageKind kind, const QString& text, const QString& details = {});
