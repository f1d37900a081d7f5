// What the capture needs of its process: the project's signal policy, and standard streams as
// they are on every system.
#pragma once

#include <QString>

// Takes the ending signals as every program of the project does (CatchEndingSignals) and puts
// standard output in binary mode, so that every format's line ends go out as written.
void SetUpConsole();

bool StandardErrorIsTerminal();

// `text` as it may go to standard error: control characters as C escapes, as the port's
// diagnostic line writes them, so that a name or value from outside keeps to its line.
QString ForTerminal(const QString& text);
