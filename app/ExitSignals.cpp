// The signals that end the program, through a pipe into the event loop.
#include "ExitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::array kEndingSignals{SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends; a handler may use nothing but the write end.
int pipeEnds[2] = {-1, -1};

void Forward(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // Nothing to do when the pipe is full: a signal is waiting to be handled already.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
}

} // namespace

ExitSignals::ExitSignals(std::function<void()> release, QObject* parent)
    : QObject(parent)
    , release_(std::move(release)) {
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ExitSignals::arrived);
    struct sigaction action {};
    action.sa_handler = Forward;
    sigemptyset(&action.sa_mask);
    // Calls the system can restart go on; the port's own waits keep their time across one.
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals)
        ::sigaction(signal, &action, nullptr);
}

ExitSignals::~ExitSignals() {
    if (!notifier_)
        return;
    for (const int signal : kEndingSignals)
        std::signal(signal, SIG_DFL);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void ExitSignals::arrived() {
    unsigned char number = 0;
    if (::read(pipeEnds[0], &number, 1) != 1)
        return;
    if (release_)
        release_();
    const int signal = number;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
