// A Windows shortcut (.lnk) as the shell resolves it: the file it starts, with which arguments,
// and its working folder.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct ShellLink {
    QString target;
    QString workingFolder;
    QString arguments;
};

// Reads a shortcut in the shell link format: the target from its local base path, the working
// folder and the arguments from its string data. Nothing for bytes that are not a whole shortcut.
std::optional<ShellLink> ReadShellLink(const QByteArray& bytes);
