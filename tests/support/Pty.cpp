// A pseudo-terminal for tests.
#include "Pty.h"

#include <QFile>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Whether `fd` has a byte to read before `deadline`; a signal that interrupts the wait leaves
// the deadline where it was.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        const int result = ::poll(&pfd, 1, int(std::max<std::int64_t>(left.count(), 0)));
        if (result >= 0 || errno != EINTR)
            return result > 0 && (pfd.revents & POLLIN);
    }
}

// One read of up to `size` bytes, again after a signal; 0 at the end, <0 on an error.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    ssize_t n = 0;
    do
        n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

Pty::Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        qFatal("cannot open a pseudo-terminal");
    devicePath_ = QString::fromLocal8Bit(::ptsname(master_));
    device_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(device_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(device_, TCSANOW, &raw);
}

Pty::~Pty() {
    ::close(device_);
    ::close(master_);
}

void Pty::write(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing would only be tried again for ever.
        if (n <= 0)
            qFatal("write to pseudo-terminal failed");
        done += n;
    }
}

QByteArray Pty::readUntilQuiet(std::chrono::milliseconds quiet) {
    QByteArray bytes;
    char buffer[4096];
    while (WaitReadable(master_, Clock::now() + quiet)) {
        const ssize_t n = ReadSome(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

QByteArray Pty::read(int count, std::chrono::milliseconds timeout) {
    QByteArray bytes;
    char buffer[4096];
    const auto deadline = Clock::now() + timeout;
    while (bytes.size() < count && WaitReadable(master_, deadline)) {
        const ssize_t n = ReadSome(
            master_, buffer, size_t(std::min<qsizetype>(sizeof buffer, count - bytes.size())));
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

int Pty::deviceInputQueued() const {
    int queued = 0;
    ::ioctl(device_, FIONREAD, &queued);
    return queued;
}

void Pty::dropDeviceInput() {
    ::tcflush(device_, TCIFLUSH);
}

termios Pty::deviceTermios() const {
    termios settings{};
    ::tcgetattr(device_, &settings);
    return settings;
}

PortMapping::PortMapping(const char* port, const QString& device)
    : variable_(QByteArray("VARN_") + port) {
    qputenv(variable_.constData(), device.toLocal8Bit());
}

PortMapping::~PortMapping() {
    qunsetenv(variable_.constData());
}

std::optional<bool> TerminalExclusive(const QString& devicePath) {
    const int device =
        ::open(QFile::encodeName(devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (device < 0)
        return errno == EBUSY;
    int flag = 0;
    const bool read = ::ioctl(device, TIOCGEXCL, &flag) == 0;
    ::close(device);
    if (!read)
        return std::nullopt;
    return flag != 0;
}

bool MakeLinkAnew(const QString& target, const QString& link) {
    const QString temporary = link + QStringLiteral(".new");
    QFile::remove(temporary);
    return QFile::link(target, temporary) && ::rename(QFile::encodeName(temporary).constData(),
                                                      QFile::encodeName(link).constData()) == 0;
}
