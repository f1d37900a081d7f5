// A pseudo-terminal for tests: the program opens its device end, the test plays the device.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

#include <termios.h>

class Pty {
public:
    // Opens a master and keeps its device end open too, in raw mode, so that the program may
    // close and reopen the device without the master seeing a hang-up.
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    QString devicePath() const { return devicePath_; }

    void write(const QByteArray& bytes);
    // Everything that arrives until nothing more comes for `quiet`.
    QByteArray readUntilQuiet(std::chrono::milliseconds quiet = std::chrono::milliseconds{150});
    // Exactly `count` bytes, or fewer when `timeout`, counted from the call, runs out first.
    QByteArray read(int count, std::chrono::milliseconds timeout = std::chrono::seconds{5});
    // Bytes received on the device end that nobody has read yet.
    int deviceInputQueued() const;
    // Drops what the device end has received and nobody has read, as a drained queue would.
    void dropDeviceInput();
    // The line settings the program gave the device end.
    termios deviceTermios() const;

private:
    int master_ = -1;
    int device_ = -1;
    QString devicePath_;
};

// Whether the next opener of a terminal finds it reserved for its holder alone (TIOCEXCL): it
// is refused, or as root let in but told so. nullopt where the flag cannot be read (qemu-user
// passes no TIOCGEXCL).
std::optional<bool> TerminalExclusive(const QString& devicePath);
// Why a test of the flag is skipped where it cannot be read.
inline constexpr char kNoExclusiveFlag[] =
    "the terminal's TIOCEXCL cannot be read here (TIOCGEXCL)";

// Points `link` at `target` as a new link, made under another name and renamed, as udev does.
bool MakeLinkAnew(const QString& target, const QString& link);

// Points VARN_<port> at a device for the lifetime of the object.
class PortMapping {
public:
    PortMapping(const char* port, const QString& device);
    ~PortMapping();
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

private:
    QByteArray variable_;
};
