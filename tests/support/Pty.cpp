// A pseudo-terminal for tests.
#include "Pty.h"

#include <QFile>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd pfd{fd, POLLIN, 0};
    int result = 0;
    do {
        result = ::poll(&pfd, 1, int(timeout.count()));
    } while (result < 0 && errno == EINTR);
    return result > 0 && (pfd.revents & POLLIN);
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
        if (n < 0 && errno != EINTR)
            qFatal("write to pseudo-terminal failed");
        done += n > 0 ? n : 0;
    }
}

QByteArray Pty::readUntilQuiet(std::chrono::milliseconds quiet) {
    QByteArray bytes;
    char buffer[4096];
    while (WaitReadable(master_, quiet)) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

QByteArray Pty::read(int count, std::chrono::milliseconds timeout) {
    QByteArray bytes;
    char buffer[4096];
    while (bytes.size() < count && WaitReadable(master_, timeout)) {
        const ssize_t n = ::read(master_, buffer,
                                 size_t(std::min<qsizetype>(sizeof buffer, count - bytes.size())));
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
