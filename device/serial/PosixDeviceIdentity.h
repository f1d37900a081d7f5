// What a device name stands for on POSIX, so that a port reopened after a loss is the device
// that was lost and not a stranger that took its name: pseudo-terminal numbers are handed out
// again at once, and /dev/ttyUSB0 goes to whichever adapter comes first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

// Where the kernel describes its devices.
inline constexpr char kSysfsRoot[] = "/sys";

// The first line of the file at `path`, a sysfs attribute; empty when there is none.
std::string SysfsLine(const std::filesystem::path& path);
// `path` with every link followed; empty when it leads nowhere.
std::filesystem::path Resolved(const std::filesystem::path& path);

// The USB adapter a tty belongs to, found walking up from a folder of the tty (its own, or its
// device's) towards `top`, the sysfs root: the USB-serial port knows the tty's number among
// its interface's, the interface lies above it, and the USB device above that.
struct UsbAncestry {
    // The USB device's folder, named after the USB port it is plugged into (1-2.3).
    std::filesystem::path device;
    // The interface's bInterfaceNumber.
    std::string interface;
    // The tty's port_number among its interface's; empty where the driver gives none
    // (cdc-acm, one tty an interface).
    std::string port;
};
// Nothing when no USB device lies between `folder` and `top`.
std::optional<UsbAncestry> FindUsbAncestry(std::filesystem::path folder,
                                           const std::filesystem::path& top);

struct PosixDeviceIdentity {
    // The character device the name led to.
    dev_t device = 0;
    // What the hardware says: for a USB adapter "usb:VENDOR:PRODUCT:SERIAL:INTERFACE", with
    // "@PORTPATH" (the USB port it is plugged into, 1-2.3) in place of a serial number it does
    // not have, and ":NUMBER" after it, the tty's port_number among its interface's, where the
    // driver gives one (the usb-serial drivers do; cdc-acm, one tty an interface, does not);
    // for other hardware (a built-in UART) its place in the device tree. Empty for a device
    // the hardware does not name: a pseudo-terminal.
    std::string hardware;
    // The symbolic link the name was, if it was one: this link, and where it pointed. A link
    // removed and made again may get the number of the inode it had; where the file system
    // says when an inode was made (a time that no one can set), that tells them apart.
    struct Link {
        dev_t device = 0;
        ino_t inode = 0;
        std::int64_t bornSeconds = 0;
        std::uint32_t bornNanoseconds = 0;
        std::string target;

        friend bool operator==(const Link&, const Link&) = default;
    };
    std::optional<Link> link;
    bool pseudoTerminal = false;

    friend bool operator==(const PosixDeviceIdentity&, const PosixDeviceIdentity&) = default;
};

// What `name`, a path to the character device `device`, stands for now; the hardware as the
// sysfs tree under `sysfsRoot` describes it.
PosixDeviceIdentity IdentifyDevice(const std::string& name, dev_t device,
                                   const std::string& sysfsRoot = kSysfsRoot);

// What `name` stands for now; nullopt when it leads to no character device.
std::optional<PosixDeviceIdentity> IdentifyName(const std::string& name,
                                                const std::string& sysfsRoot = kSysfsRoot);

// Whether `now`, what the name of an earlier open stands for now, is the device it stood for
// at that open, which gave `atOpen`:
// - a device the hardware named is the same one when the device the name leads to now has
//   the same hardware identity, however the name got there (a link left as it was, or one
//   made anew);
// - for a device without identity (a pseudo-terminal), only a link made anew counts, that is
//   another link (another inode, or its number given to a link made since) or one with
//   another target: the one who made it pointed it at the device; a link's time stamps,
//   which anyone may set (touch -h), say nothing;
// - anything else is not the same: a pseudo-terminal's own name now belongs to whoever
//   opened a terminal next.
bool SameDevice(const PosixDeviceIdentity& atOpen, const PosixDeviceIdentity& now);
