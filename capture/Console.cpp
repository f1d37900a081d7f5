// The process set-up of the capture, where POSIX and Windows differ.
#include "Console.h"

#include "EndingSignals.h"
#include "PortSelection.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

void SetUpConsole() {
    CatchEndingSignals();
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}

QString ForTerminal(const QString& text) {
    return QString::fromStdString(Escaped(text.toStdString()));
}
