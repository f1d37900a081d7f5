// The native serial port on POSIX: termios line settings, exclusive use through flock and
// TIOCEXCL, and one read or write per byte, with a poll before a read only while a reply is
// awaited.
#include "NativePort.h"

#include "PosixDeviceIdentity.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/serial.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// What an error of open(), or of claiming the port, means for the user.
constexpr std::array<std::pair<int, OpenProblem>, 8> kOpenProblems{{
    {ENOENT, OpenProblem::NotFound},
    {ENODEV, OpenProblem::NotFound},
    {ENXIO, OpenProblem::NotFound},
    {EACCES, OpenProblem::AccessDenied},
    {EPERM, OpenProblem::AccessDenied},
    {EBUSY, OpenProblem::Busy},
    {EWOULDBLOCK, OpenProblem::Busy},
    {ENOTTY, OpenProblem::NotASerialPort},
}};

OpenProblem ProblemFor(int error) {
    const auto known = std::find_if(kOpenProblems.begin(), kOpenProblems.end(),
                                    [error](const auto& entry) { return entry.first == error; });
    return known != kOpenProblems.end() ? known->second : OpenProblem::Other;
}

bool Fail(OpenFailure& failure, const std::string& device, OpenProblem problem, int error) {
    failure = {problem, device, std::strerror(error)};
    return false;
}

// Errors after which the device is gone rather than merely slow.
bool MeansLost(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE || error == EBADF;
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

// What is left of a wait that ends at `deadline`, in poll()'s milliseconds, rounded up so that
// a wait never ends early; 0 once it is over.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return left > milliseconds{0} ? int(left.count()) : 0;
}

// Waits until `fd` is ready for `events` or `deadline` passed; a signal that interrupts the
// wait does not start it afresh. The poll's result: >0 ready, 0 timed out, <0 failed.
int PollUntil(int fd, short events, Clock::time_point deadline, short& revents) {
    for (;;) {
        pollfd ready{fd, events, 0};
        const int result = ::poll(&ready, 1, Remaining(deadline));
        revents = ready.revents;
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

void Release(int fd) {
    // TIOCEXCL stays on the terminal until its last close, which may not be ours: a console or
    // a getty holding the same port would keep every other program out after we are gone.
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

} // namespace

// What a name stands for on POSIX.
struct DeviceIdentity {
    PosixDeviceIdentity posix;
};

std::shared_ptr<const DeviceIdentity> IdentifyNow(const std::string& device) {
    auto now = IdentifyName(device);
    return now ? std::make_shared<const DeviceIdentity>(DeviceIdentity{std::move(*now)}) : nullptr;
}

bool SameDevice(const DeviceIdentity& atOpen, const DeviceIdentity& now) {
    return SameDevice(atOpen.posix, now.posix);
}

struct NativePort::State {
    int fd = -1;
};

NativePort::NativePort()
    : state_(std::make_unique<State>()) {}

NativePort::~NativePort() {
    close();
}

void NativePort::close() {
    if (state_->fd >= 0)
        Release(state_->fd);
    state_->fd = -1;
}

bool NativePort::isOpen() const {
    return state_->fd >= 0;
}

std::optional<OpenFailure> NativePort::openDevice(const std::string& device,
                                                  const PortSettings& settings,
                                                  const DeviceIdentity* expected) {
    OpenFailure failure;
    // Non-blocking, so that a modem line waiting for carrier never stalls the open.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Fail(failure, device, ProblemFor(errno), errno);
        return failure;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
        ::close(fd);
        Fail(failure, device, OpenProblem::NotASerialPort, ENOTTY);
        return failure;
    }
    // The descriptor's own device, not the name's, which may have gone to a stranger since it
    // was looked at: that one gets no lock, no settings and no byte.
    PosixDeviceIdentity found = IdentifyDevice(device, status.st_rdev);
    if (expected && found != expected->posix) {
        ::close(fd);
        Fail(failure, device, OpenProblem::NotFound, ENODEV);
        return failure;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        Fail(failure, device, OpenProblem::NotASerialPort, ENOTTY);
        return failure;
    }
    // flock keeps out a second copy even when run as root, whom TIOCEXCL does not stop;
    // TIOCEXCL keeps out other programs that take no lock. The kernel drops the lock with the
    // descriptor, however the process ends; TIOCEXCL only at the terminal's last close, so
    // Release() takes it back, and the program releases the port on every exit it sees.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        // flock's "would block" means another holder: say it as the kernel does for TIOCEXCL.
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        // Not Release(): TIOCEXCL, if set, is the holder's.
        ::close(fd);
        Fail(failure, device, OpenProblem::Busy, error);
        return failure;
    }
    if (!Configure(fd, settings, found.pseudoTerminal, failure, device)) {
        Release(fd);
        return failure;
    }
    RequestLowLatency(fd);
    state_->fd = fd;
    identity_ = std::make_shared<const DeviceIdentity>(DeviceIdentity{std::move(found)});
    return std::nullopt;
}

int NativePort::read(milliseconds wait) {
    const int fd = state_->fd;
    // With no wait the read alone tells; otherwise poll first, so each byte costs two calls.
    if (wait > milliseconds{0}) {
        short revents = 0;
        const int result = PollUntil(fd, POLLIN, Clock::now() + wait, revents);
        if (result == 0)
            return kNoByte;
        if (result > 0 && !(revents & POLLIN) && (revents & (POLLHUP | POLLERR | POLLNVAL)))
            return kPortLost;
    }
    unsigned char byte = 0;
    ssize_t count;
    do
        count = ::read(fd, &byte, 1);
    while (count < 0 && errno == EINTR);
    if (count == 1)
        return byte;
    // End of file on a terminal is a hang-up.
    if (count == 0 || MeansLost(errno))
        return kPortLost;
    return kNoByte;
}

WriteResult NativePort::write(std::uint8_t byte, milliseconds timeout) {
    const int fd = state_->fd;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const ssize_t count = ::write(fd, &byte, 1);
        if (count == 1)
            return WriteResult::Sent;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && MeansLost(errno))
            return WriteResult::Lost;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return WriteResult::TimedOut;
        // The OS's queue is full: wait for room, but only for what is left of the timeout.
        short revents = 0;
        if (Remaining(deadline) == 0 || PollUntil(fd, POLLOUT, deadline, revents) <= 0)
            return WriteResult::TimedOut;
    }
}

void NativePort::flushInput() {
    ::tcflush(state_->fd, TCIFLUSH);
}

BreakResult NativePort::setBreak(bool on) {
    if (::ioctl(state_->fd, on ? TIOCSBRK : TIOCCBRK) == 0)
        return BreakResult::Done;
    return MeansLost(errno) ? BreakResult::Lost : BreakResult::Refused;
}

std::string DefaultDevice(const std::string& portName) {
    if (const auto number = ComNumber(portName))
        return "/dev/ttyS" + std::to_string(*number - 1);
    return portName;
}

std::string ExampleDevice() {
    return "/dev/ttyUSB0";
}

std::string DeviceGroup(const std::string& device) {
    struct stat status {};
    if (::stat(device.c_str(), &status) != 0)
        return "dialout";
    constexpr mode_t kGroupUse = S_IRGRP | S_IWGRP;
    if (status.st_gid == 0 || (status.st_mode & kGroupUse) != kGroupUse)
        return {};
    if (const group* owner = ::getgrgid(status.st_gid))
        return owner->gr_name;
    return {};
}

std::string DeviceOwnership(const std::string& device) {
    struct stat status {};
    constexpr mode_t kOthersUse = S_IROTH | S_IWOTH;
    if (::stat(device.c_str(), &status) != 0 || (status.st_mode & kOthersUse) == kOthersUse)
        return {};
    const passwd* user = ::getpwuid(status.st_uid);
    const group* owners = ::getgrgid(status.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
    return (user ? std::string(user->pw_name) : std::to_string(status.st_uid)) + ':' +
           (owners ? std::string(owners->gr_name) : std::to_string(status.st_gid)) + " with mode " +
           mode;
}

void MapPortName(const std::string& portName, const std::string& device) {
    ::setenv(("VARN_" + portName).c_str(), device.c_str(), 1);
}
