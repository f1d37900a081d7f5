// What a device name stands for on POSIX: the hardware from sysfs, the link the name is.
#include "PosixDeviceIdentity.h"

#include <climits>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/sysmacros.h>
#endif

std::string SysfsLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::filesystem::path Resolved(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? std::filesystem::path() : resolved;
}

std::optional<UsbAncestry> FindUsbAncestry(std::filesystem::path folder,
                                           const std::filesystem::path& top) {
    UsbAncestry found;
    for (; folder.has_relative_path() && folder != top; folder = folder.parent_path()) {
        if (found.interface.empty()) {
            found.interface = SysfsLine(folder / "bInterfaceNumber");
            if (found.port.empty())
                found.port = SysfsLine(folder / "port_number");
        }
        if (!SysfsLine(folder / "idVendor").empty()) {
            found.device = folder;
            return found;
        }
    }
    return std::nullopt;
}

namespace {

// The hardware a character device belongs to, from the sysfs tree under `root`.
std::string HardwareIdentity([[maybe_unused]] dev_t device,
                             [[maybe_unused]] const std::string& root) {
#ifdef __linux__
    const std::string top = Resolved(root).string();
    const std::string dir = Resolved(top + "/dev/char/" + std::to_string(major(device)) + ':' +
                                     std::to_string(minor(device)))
                                .string();
    if (top.empty() || dir.size() <= top.size() || dir.compare(0, top.size(), top) != 0)
        return {};
    const std::string place = dir.substr(top.size());
    // Made up by the kernel (a virtual console, ptmx): no hardware to name it.
    if (place.starts_with("/devices/virtual/"))
        return {};
    if (const auto usb = FindUsbAncestry(dir, top)) {
        std::string serial = SysfsLine(usb->device / "serial");
        // Without a serial number, two adapters of a model differ only in where they are
        // plugged in; the folder of a USB device is named after that port.
        if (serial.empty())
            serial = '@' + usb->device.filename().string();
        return "usb:" + SysfsLine(usb->device / "idVendor") + ':' +
               SysfsLine(usb->device / "idProduct") + ':' + serial + ':' + usb->interface +
               (usb->port.empty() ? "" : ':' + usb->port);
    }
    return place;
#else
    return {};
#endif
}

bool IsPseudoTerminal([[maybe_unused]] dev_t device, [[maybe_unused]] const std::string& name) {
#ifdef __linux__
    // UNIX98 pseudo-terminal slaves have majors 136 to 143.
    const unsigned int deviceMajor = major(device);
    return deviceMajor >= 136 && deviceMajor <= 143;
#else
    const std::string resolved = Resolved(name).string();
    return resolved.starts_with("/dev/pts/") || resolved.starts_with("/dev/ttys");
#endif
}

std::optional<PosixDeviceIdentity::Link> LinkOf(const std::string& name) {
    struct stat status {};
    if (::lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(name.c_str(), target, sizeof target);
    if (length < 0)
        return std::nullopt;
    PosixDeviceIdentity::Link link{status.st_dev, status.st_ino, 0, 0,
                                   std::string(target, std::size_t(length))};
#ifdef STATX_BTIME
    struct statx born {};
    if (::statx(AT_FDCWD, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &born) == 0 &&
        (born.stx_mask & STATX_BTIME)) {
        link.bornSeconds = born.stx_btime.tv_sec;
        link.bornNanoseconds = born.stx_btime.tv_nsec;
    }
#endif
    return link;
}

} // namespace

PosixDeviceIdentity IdentifyDevice(const std::string& name, dev_t device,
                                   const std::string& sysfsRoot) {
    return {device, HardwareIdentity(device, sysfsRoot), LinkOf(name),
            IsPseudoTerminal(device, name)};
}

std::optional<PosixDeviceIdentity> IdentifyName(const std::string& name,
                                                const std::string& sysfsRoot) {
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
        return std::nullopt;
    return IdentifyDevice(name, status.st_rdev, sysfsRoot);
}

bool SameDevice(const PosixDeviceIdentity& atOpen, const PosixDeviceIdentity& now) {
    if (!atOpen.hardware.empty())
        return now.hardware == atOpen.hardware;
    return atOpen.link && now.link && *now.link != *atOpen.link;
}
