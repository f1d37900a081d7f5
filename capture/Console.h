// What the capture needs of its process: the project's signal policy, and standard streams as
// they are on every system.
#pragma once

#include <QString>

#include <cstddef>

// Takes the ending signals as every program of the project does (CatchEndingSignals) and puts
// standard output in binary mode, so that every format's line ends go out as written.
void SetUpConsole();

bool StandardErrorIsTerminal();

// Writes all `size` bytes to standard output at the pace its reader takes them, but gives up
// once an ending signal arrives during the write, so that a reader that stopped reading cannot
// hold the capture for ever; one that came before it does not stop it. 0 on success,
// otherwise the system's error number (EINTR for a signal).
int WriteToStandardOutput(const char* data, std::size_t size);
#ifndef _WIN32
// The same for the open descriptor `fd` of a pipe, a FIFO or a device, opened without waiting.
int WriteToDescriptor(int fd, const char* data, std::size_t size);
#endif

// `text` as it may go to standard error: control characters as C escapes, as the port's
// diagnostic line writes them, so that a name or value from outside keeps to its line.
QString ForTerminal(const QString& text);
