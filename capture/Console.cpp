// The process set-up of the capture, where POSIX and Windows differ.
#include "Console.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");

extern "C" void CountInterrupt(int signal) {
    interrupts.fetch_add(1);
    // Windows resets a handler to the default once it ran.
    std::signal(signal, CountInterrupt);
}

} // namespace

void SetUpConsole() {
    std::signal(SIGINT, CountInterrupt);
    std::signal(SIGTERM, CountInterrupt);
#ifdef _WIN32
    std::signal(SIGBREAK, CountInterrupt);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A terminal that closes ends the capture as Ctrl-C does: the block under way is kept, and
    // the port is closed, which takes back its exclusive-use flag.
    std::signal(SIGHUP, CountInterrupt);
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

int Interrupts() {
    return interrupts.load();
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) != 0;
#endif
}
