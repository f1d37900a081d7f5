// The simulated device's terminal and link: the pseudo-terminal it owns, the link that points
// at it, the time a character takes on its line, and the unplug and replug of a hang-up.
#include "SimDevicePrivate.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace simdevice;

bool SimDevice::Private::openTerminal() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        fail(QStringLiteral("cannot open a pseudo-terminal: %1").arg(std::strerror(errno)));
        closeTerminal();
        return false;
    }
    const QString path = QString::fromLocal8Bit(::ptsname(master));
    // Holding the device end open keeps the master from seeing a hang-up whenever the host
    // closes its port; raw mode keeps the line discipline from echoing the device's bytes.
    device = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (device < 0 || ::tcgetattr(device, &raw) != 0) {
        fail(QStringLiteral("cannot open %1: %2").arg(path, std::strerror(errno)));
        closeTerminal();
        return false;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(device, TCSANOW, &raw);
    // A host that reads nothing must not block the device; its bytes are lost as on a real line.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex);
    devicePath = path;
    return true;
}

void SimDevice::Private::closeTerminal() {
    if (device >= 0)
        ::close(device);
    if (master >= 0)
        ::close(master);
    device = master = -1;
}

bool SimDevice::Private::pointLink() {
    if (options.linkPath.isEmpty())
        return true;
    const QFileInfo existing(options.linkPath);
    if (existing.exists() && !existing.isSymLink()) {
        fail(QStringLiteral("%1 exists and is not a symbolic link").arg(options.linkPath));
        return false;
    }
    // Made under a temporary name and renamed, so the link never dangles or goes missing for
    // a host that opens it meanwhile.
    const QByteArray link = QFile::encodeName(options.linkPath);
    const QByteArray temporary = link + ".new";
    ::unlink(temporary.constData());
    if (::symlink(QFile::encodeName(devicePath).constData(), temporary.constData()) != 0 ||
        ::rename(temporary.constData(), link.constData()) != 0) {
        fail(QStringLiteral("cannot make the link %1: %2")
                 .arg(options.linkPath, std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

void SimDevice::Private::removeLink() {
    if (!options.linkPath.isEmpty())
        ::unlink(QFile::encodeName(options.linkPath).constData());
}

std::chrono::nanoseconds SimDevice::Private::characterTime() const {
    // Linux pseudo-terminals always report 8 data bits without parity; the stop bits are
    // what reaches the device end of the host's framing there.
    termios line{};
    ::tcgetattr(device, &line);
    int dataBits = 8;
    switch (line.c_cflag & CSIZE) {
    case CS5:
        dataBits = 5;
        break;
    case CS6:
        dataBits = 6;
        break;
    case CS7:
        dataBits = 7;
        break;
    default:
        break;
    }
    const int bits =
        1 + dataBits + ((line.c_cflag & PARENB) ? 1 : 0) + ((line.c_cflag & CSTOPB) ? 2 : 1);
    return std::chrono::nanoseconds(std::int64_t(bits) * 1'000'000'000 / options.baud);
}

void SimDevice::Private::readHost(Clock::time_point now) {
    std::array<std::uint8_t, 1024> buffer{};
    for (;;) {
        const ssize_t n = ::read(master, buffer.data(), buffer.size());
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            auto due = now;
            if (options.baud > 0) {
                inboundFree = std::max(inboundFree, now) + characterTime();
                due = inboundFree;
            }
            inbound.push_back({due, buffer[size_t(i)], ByteLogEntry::Note::None});
        }
    }
}

void SimDevice::Private::unplug() {
    closeTerminal();
    removeLink();
    inbound.clear();
    outbound.clear();
    hungUp = true;
    phase = Phase::Unplugged;
    replugAt = Clock::now() + options.replugAfter;
}

void SimDevice::Private::replug() {
    if (!openTerminal() || !pointLink()) {
        // Try again later rather than end the thread; the host keeps seeing no device.
        closeTerminal();
        replugAt = Clock::now() + options.replugAfter;
        return;
    }
    phase = Phase::Idle;
    parametersLeft = 0;
    afterZero = false;
    block.reset();
    std::function<void(const QString&)> handler;
    QString path;
    {
        std::lock_guard lock(mutex);
        lastTrigger.reset();
        handler = replugHandler;
        path = devicePath;
    }
    if (handler)
        handler(path);
}
