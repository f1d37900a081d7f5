// The process set-up of the capture, where POSIX and Windows differ.
#include "Console.h"

#include "EndingSignals.h"
#include "PortSelection.h"

#include <cstdio>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <climits>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// How long one wait for room on standard output lasts, so that a signal is seen promptly.
constexpr int kRoomWaitMs = 100;
#endif

} // namespace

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

int WriteToStandardOutput(const char* data, std::size_t size) {
#ifdef _WIN32
    errno = 0;
    if (std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0)
        return 0;
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    return error;
#else
    return WriteToDescriptor(STDOUT_FILENO, data, size);
#endif
}

#ifndef _WIN32
int WriteToDescriptor(int fd, const char* data, std::size_t size) {
    // A signal that came before the write (the first Ctrl-C during a fetch) wants this block
    // written; only one that comes while the reader holds the write up gives it up.
    const int signalsBefore = EndingSignalCount();
    while (size > 0) {
        if (EndingSignalCount() > signalsBefore)
            return EINTR;
        pollfd room{fd, POLLOUT, 0};
        const int ready = ::poll(&room, 1, kRoomWaitMs);
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready <= 0)
            continue;
        // No more than a pipe takes at once when it says it has room: the write never blocks.
        const ssize_t written = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
        if (written < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (written < 0)
            return errno;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}
#endif

QString ForTerminal(const QString& text) {
    return QString::fromStdString(Escaped(text.toStdString()));
}
