// The ending signals on POSIX: sigaction, and a pipe for the event loop.
#include "EndingSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP};
constexpr int kShellStatusBase = 128;

std::atomic<int> count{0};
std::atomic<int> first{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted in a signal handler");
// The pipe's ends; the handler uses nothing but the write end.
int pipeEnds[2] = {-1, -1};
// Whether SIGPIPE came ignored from the parent, so that dying by it would not be its will.
bool pipeIgnoredByParent = false;

extern "C" void Arrived(int signal) {
    // The handler may run between a failed call and its caller's look at errno, which the
    // write below sets once the pipe is full.
    const int callersError = errno;
    int none = 0;
    first.compare_exchange_strong(none, signal);
    count.fetch_add(1);
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already has a signal waiting to be handled; nothing more to tell.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = callersError;
}

bool InheritedIgnored(int signal) {
    struct sigaction inherited {};
    return ::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN;
}

[[noreturn]] void Raise(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
    // Not reached for a signal whose default action ends the process.
    std::_Exit(kShellStatusBase + signal);
}

} // namespace

void CatchEndingSignals() {
    pipeIgnoredByParent = InheritedIgnored(SIGPIPE);
    std::signal(SIGPIPE, SIG_IGN);
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
    struct sigaction action {};
    action.sa_handler = Arrived;
    sigemptyset(&action.sa_mask);
    // Calls the system can restart go on; the port's own waits keep their time across one.
    action.sa_flags = SA_RESTART;
    for (const int signal : EndingSignalsToTake())
        ::sigaction(signal, &action, nullptr);
}

std::vector<int> EndingSignalsToTake() {
    std::vector<int> signals;
    for (const int signal : kEndingSignals)
        if (!InheritedIgnored(signal))
            signals.push_back(signal);
    return signals;
}

int EndingSignalCount() {
    return count.load();
}

int FirstEndingSignal() {
    return first.load();
}

int EndingSignalDescriptor() {
    return pipeEnds[0];
}

void EndBySignal(int signal) {
    Raise(signal);
}

void EndByClosedOutput() {
    if (pipeIgnoredByParent)
        std::_Exit(kShellStatusBase + SIGPIPE);
    Raise(SIGPIPE);
}
