// The serial port on POSIX: termios line settings, exclusive use through flock and TIOCEXCL
// (both dropped by the kernel however the process ends), and one read or write per byte, with
// a poll before a read only while a reply is awaited.
#include "SerialPort.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

namespace {

using std::chrono::milliseconds;

// What a device name stood for when it was opened, so that a reopen after a loss recognises a
// stranger that has taken the name since: pseudo-terminal numbers are handed out again at once,
// and /dev/ttyUSB0 goes to whichever adapter comes first.
struct Identity {
    // The name was a symbolic link: this one. udev makes /dev/serial/by-id links anew on
    // replug, so a link still the same points at whoever holds its old target now.
    bool viaLink = false;
    dev_t linkDevice = 0;
    ino_t linkInode = 0;
    timespec linkChanged{};
    bool pseudoTerminal = false;
    // "vendor:product:serial" of a USB adapter; empty for other devices.
    std::string usb;
};

struct Speed {
    std::int32_t baud;
    speed_t code;
};

constexpr std::array kSpeeds{
    Speed{50, B50},         Speed{75, B75},         Speed{110, B110},     Speed{134, B134},
    Speed{150, B150},       Speed{200, B200},       Speed{300, B300},     Speed{600, B600},
    Speed{1200, B1200},     Speed{1800, B1800},     Speed{2400, B2400},   Speed{4800, B4800},
    Speed{9600, B9600},     Speed{19200, B19200},   Speed{38400, B38400}, Speed{57600, B57600},
    Speed{115200, B115200}, Speed{230400, B230400},
#ifdef B460800
    Speed{460800, B460800}, Speed{921600, B921600},
#endif
};

std::optional<speed_t> SpeedCode(std::int32_t baud) {
    for (const Speed& speed : kSpeeds)
        if (speed.baud == baud)
            return speed.code;
    return std::nullopt;
}

OpenProblem ProblemFor(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return OpenProblem::NotFound;
    case EACCES:
    case EPERM:
        return OpenProblem::AccessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenProblem::Busy;
    case ENOTTY:
        return OpenProblem::NotASerialPort;
    default:
        return OpenProblem::Other;
    }
}

bool Fail(OpenFailure& failure, const std::string& device, OpenProblem problem, int error) {
    failure = {problem, device, std::strerror(error)};
    return false;
}

// Errors after which the device is gone rather than merely slow.
bool MeansLost(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
}

std::string ReadLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The USB adapter a character device belongs to, from sysfs; empty when it is none.
std::string UsbIdentity([[maybe_unused]] dev_t device) {
#ifdef __linux__
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/char/%u:%u", major(device), minor(device));
    char* resolved = ::realpath(link, nullptr);
    if (!resolved)
        return {};
    std::string dir = resolved;
    std::free(resolved);
    // The tty's own folder lies below the USB interface, which lies below the USB device.
    while (dir.size() > 1) {
        const std::string vendor = ReadLine(dir + "/idVendor");
        if (!vendor.empty())
            return vendor + ':' + ReadLine(dir + "/idProduct") + ':' + ReadLine(dir + "/serial");
        dir.erase(dir.rfind('/'));
    }
#endif
    return {};
}

bool IsPseudoTerminal(const struct stat& device, [[maybe_unused]] const std::string& path) {
#ifdef __linux__
    // UNIX98 pseudo-terminal slaves have majors 136 to 143.
    const unsigned int deviceMajor = major(device.st_rdev);
    return deviceMajor >= 136 && deviceMajor <= 143;
#else
    (void)device;
    char* resolved = ::realpath(path.c_str(), nullptr);
    const bool pts = resolved && (std::strncmp(resolved, "/dev/pts/", 9) == 0 ||
                                  std::strncmp(resolved, "/dev/ttys", 9) == 0);
    std::free(resolved);
    return pts;
#endif
}

// The symbolic link a name is, if it is one.
std::optional<struct stat> LinkStatus(const std::string& name) {
    struct stat link {};
    if (::lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return std::nullopt;
    return link;
}

timespec ChangeTime(const struct stat& status) {
#ifdef __APPLE__
    return status.st_ctimespec;
#else
    return status.st_ctim;
#endif
}

bool SameLink(const Identity& identity, const struct stat& link) {
    const timespec changed = ChangeTime(link);
    return link.st_dev == identity.linkDevice && link.st_ino == identity.linkInode &&
           changed.tv_sec == identity.linkChanged.tv_sec &&
           changed.tv_nsec == identity.linkChanged.tv_nsec;
}

Identity Identify(const std::string& name, const struct stat& device) {
    Identity identity;
    if (const auto link = LinkStatus(name)) {
        identity.viaLink = true;
        identity.linkDevice = link->st_dev;
        identity.linkInode = link->st_ino;
        identity.linkChanged = ChangeTime(*link);
    }
    identity.pseudoTerminal = IsPseudoTerminal(device, name);
    identity.usb = UsbIdentity(device.st_rdev);
    return identity;
}

// USB-serial adapters hold received bytes for up to 16 ms unless asked not to, and every byte
// of the fetch is a round trip. Devices without the setting (a pseudo-terminal) refuse it.
void RequestLowLatency([[maybe_unused]] int fd) {
#ifdef __linux__
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(fd, TIOCSSERIAL, &serial);
    }
#endif
}

tcflag_t SizeFlag(int dataBits) {
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// Raw mode with the settings' framing; false when the driver does not keep them.
bool Configure(int fd, const PortSettings& settings, bool pseudoTerminal, OpenFailure& failure,
               const std::string& device) {
    const auto speed = SpeedCode(settings.baudRate);
    termios line{};
    if (!speed || ::tcgetattr(fd, &line) != 0)
        return Fail(failure, device, OpenProblem::Refused, speed ? errno : EINVAL);
    ::cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
#ifdef CRTSCTS
    line.c_cflag &= ~tcflag_t(CRTSCTS);
#endif
    line.c_cflag = (line.c_cflag & ~tcflag_t(CSIZE)) | SizeFlag(settings.dataBits);
    line.c_cflag &= ~tcflag_t(PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    line.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    switch (settings.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        line.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        line.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case Parity::Mark:
        line.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        line.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        return Fail(failure, device, OpenProblem::Refused, EINVAL);
    }
    if (settings.stopBits == 2)
        line.c_cflag |= CSTOPB;
    // With O_NONBLOCK a read of nothing then fails with EAGAIN, and 0 means a hang-up; poll()
    // does all the waiting.
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (::cfsetispeed(&line, *speed) != 0 || ::cfsetospeed(&line, *speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &line) != 0)
        return Fail(failure, device, OpenProblem::Refused, errno);

    termios applied{};
    if (::tcgetattr(fd, &applied) != 0)
        return Fail(failure, device, OpenProblem::Refused, errno);
    // A pseudo-terminal keeps no character size or parity: it always reports 8 bits, none.
    tcflag_t checked = CSTOPB | CLOCAL | CREAD;
    if (!pseudoTerminal)
        checked |= CSIZE | PARENB | PARODD;
    if (::cfgetospeed(&applied) != *speed || ::cfgetispeed(&applied) != *speed ||
        (applied.c_cflag & checked) != (line.c_cflag & checked))
        return Fail(failure, device, OpenProblem::Refused, EINVAL);
    return true;
}

void Release(int fd) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// Opens, claims and configures `device`; the descriptor, or -1 with `failure` filled.
int OpenDevice(const std::string& device, const PortSettings& settings, Identity& identity,
               OpenFailure& failure) {
    // Non-blocking, so that a modem line waiting for carrier never stalls the open.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(failure, device, ProblemFor(errno), errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || !::isatty(fd)) {
        ::close(fd);
        Fail(failure, device, OpenProblem::NotASerialPort, ENOTTY);
        return -1;
    }
    // flock keeps out a second copy even when run as root, whom TIOCEXCL does not stop;
    // TIOCEXCL keeps out other programs that take no lock. On a pseudo-terminal TIOCEXCL would
    // outlive a killed process, as the other end keeps the terminal, so there the lock alone.
    Identity found = Identify(device, status);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        (!found.pseudoTerminal && ::ioctl(fd, TIOCEXCL) != 0)) {
        // flock's "would block" means another holder: say it as the kernel does for TIOCEXCL.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        Fail(failure, device, OpenProblem::Busy, error);
        return -1;
    }
    if (!Configure(fd, settings, found.pseudoTerminal, failure, device)) {
        Release(fd);
        return -1;
    }
    RequestLowLatency(fd);
    identity = std::move(found);
    return fd;
}

} // namespace

struct SerialPort::State {
    int fd = -1;
    bool lost = false;
    std::string device;
    PortSettings settings;
    Identity identity;

    // The device went away: its descriptor is of no more use, but what it was is kept for
    // reopen().
    void markLost() {
        ::close(fd);
        fd = -1;
        lost = true;
    }
};

SerialPort::SerialPort()
    : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const std::string& device, const PortSettings& settings,
                      OpenFailure& failure) {
    close();
    Identity identity;
    const int fd = OpenDevice(device, settings, identity, failure);
    if (fd < 0)
        return false;
    *state_ = {fd, false, device, settings, std::move(identity)};
    return true;
}

void SerialPort::close() {
    if (state_->fd >= 0)
        Release(state_->fd);
    *state_ = {};
}

bool SerialPort::isOpen() const {
    return state_->fd >= 0;
}

bool SerialPort::lost() const {
    return state_->lost;
}

int SerialPort::read(milliseconds wait) {
    State& s = *state_;
    if (s.fd < 0)
        return kNoByte;
    // With no wait the read alone tells; otherwise poll first, so each byte costs two calls.
    if (wait > milliseconds{0}) {
        pollfd ready{s.fd, POLLIN, 0};
        int result;
        do
            result = ::poll(&ready, 1, int(wait.count()));
        while (result < 0 && errno == EINTR);
        if (result == 0)
            return kNoByte;
        if (result > 0 && !(ready.revents & POLLIN) &&
            (ready.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            s.markLost();
            return kPortLost;
        }
    }
    unsigned char byte = 0;
    ssize_t count;
    do
        count = ::read(s.fd, &byte, 1);
    while (count < 0 && errno == EINTR);
    if (count == 1)
        return byte;
    // End of file on a terminal is a hang-up.
    if (count == 0 || MeansLost(errno)) {
        s.markLost();
        return kPortLost;
    }
    return kNoByte;
}

WriteResult SerialPort::write(std::uint8_t byte, milliseconds timeout) {
    State& s = *state_;
    if (s.fd < 0)
        return WriteResult::Lost;
    for (bool waited = false;; waited = true) {
        const ssize_t count = ::write(s.fd, &byte, 1);
        if (count == 1)
            return WriteResult::Sent;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && MeansLost(errno)) {
            s.markLost();
            return WriteResult::Lost;
        }
        if (waited || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return WriteResult::TimedOut;
        // The OS's queue is full: wait for room once.
        pollfd room{s.fd, POLLOUT, 0};
        int ready;
        do
            ready = ::poll(&room, 1, int(timeout.count()));
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return WriteResult::TimedOut;
    }
}

void SerialPort::flushInput() {
    if (state_->fd >= 0)
        ::tcflush(state_->fd, TCIFLUSH);
}

bool SerialPort::setBreak(bool on) {
    State& s = *state_;
    if (s.fd < 0)
        return false;
    if (::ioctl(s.fd, on ? TIOCSBRK : TIOCCBRK) == 0)
        return true;
    if (MeansLost(errno))
        s.markLost();
    return false;
}

bool SerialPort::reopen() {
    State& s = *state_;
    if (!s.lost)
        return false;
    // Decide from the name alone, before anything is opened: opening a stranger's terminal
    // could already disturb it.
    if (s.identity.viaLink) {
        const auto link = LinkStatus(s.device);
        if (!link || SameLink(s.identity, *link))
            return false;
    } else if (s.identity.pseudoTerminal) {
        return false;
    }
    struct stat device {};
    if (::stat(s.device.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return false;
    if (!s.identity.usb.empty() && UsbIdentity(device.st_rdev) != s.identity.usb)
        return false;
    OpenFailure ignored;
    Identity identity;
    const int fd = OpenDevice(s.device, s.settings, identity, ignored);
    if (fd < 0)
        return false;
    s.fd = fd;
    s.lost = false;
    s.identity = std::move(identity);
    return true;
}
