// The port list on Linux: the ttys that sysfs says have hardware behind them.
#include "PortList.h"
#include "PosixDeviceIdentity.h"
#include "PosixPortList.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The chips an 8250-style port reports in its `type` file, by the kernel's numbering.
std::string UartName(const std::string& type) {
    static constexpr std::array<const char*, 15> kNames{
        "",      "8250",     "16450",  "16550", "16550A", "Cirrus", "16650",   "16650V2",
        "16750", "Startech", "16C950", "16654", "16850",  "RSA",    "NS16550A"};
    const int number = std::atoi(type.c_str());
    if (number > 0 && std::size_t(number) < kNames.size())
        return kNames[std::size_t(number)];
    return "UART type " + type;
}

// The links of udev's folders `folders` under `devRoot`, by the node they lead to; the first
// folder's link wins, and within a folder the first name.
std::map<fs::path, fs::path> StableNames(const fs::path& devRoot) {
    std::map<fs::path, fs::path> names;
    for (const char* folder : {"serial/by-id", "serial/by-path"}) {
        std::error_code error;
        std::vector<fs::path> links;
        for (const auto& entry : fs::directory_iterator(devRoot / folder, error))
            links.push_back(entry.path());
        std::sort(links.begin(), links.end());
        for (const auto& link : links)
            if (const fs::path node = Resolved(link); !node.empty())
                names.emplace(node, link);
    }
    return names;
}

// The USB adapter above the tty's device folder `device`, if there is one: the interface
// holds the tty, and the USB device the interface.
std::optional<UsbPortInfo> UsbAdapter(const fs::path& device, const fs::path& sysfsRoot) {
    const auto usb = FindUsbAncestry(device, sysfsRoot);
    if (!usb)
        return std::nullopt;
    return UsbPortInfo{
        SysfsLine(usb->device / "idVendor"),     SysfsLine(usb->device / "idProduct"),
        SysfsLine(usb->device / "serial"),       usb->interface,
        SysfsLine(usb->device / "manufacturer"), SysfsLine(usb->device / "product"),
        usb->device.filename().string()};
}

// ttyS2 before ttyS10: the letters first, then the number they end in.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        std::size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9')
            --digits;
        return std::pair(name.substr(0, digits), name.size() - digits);
    };
    const auto [stemA, lengthA] = split(a);
    const auto [stemB, lengthB] = split(b);
    if (stemA != stemB)
        return stemA < stemB;
    if (lengthA != lengthB)
        return lengthA < lengthB;
    return a < b;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts(const std::string& sysfsRoot,
                                            const std::string& devRoot) {
    const fs::path top = Resolved(sysfsRoot);
    if (top.empty())
        return {};
    const auto stableNames = StableNames(devRoot);
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(top / "class/tty", error)) {
        const fs::path tty = entry.path();
        // Virtual consoles, ptmx and the console have no device of their own; pseudo-terminal
        // slaves are not in this class at all.
        const fs::path device = Resolved(tty / "device");
        if (device.empty())
            continue;
        // Since Linux 6.5 a serial core port hangs below devices of the serial core's own
        // ("port", "ctrl"); the driver that matters is the hardware's, above them.
        fs::path hardware = device;
        while (hardware.has_relative_path() &&
               Resolved(hardware / "subsystem").filename() == "serial-base")
            hardware = hardware.parent_path();
        const fs::path driver = Resolved(hardware / "driver");
        if (driver.empty())
            continue;
        SerialPortInfo port;
        port.device = (fs::path(devRoot) / tty.filename()).string();
        port.driver = driver.filename().string();
        // A port of the serial core says which chip it found; 0 is a slot with none.
        if (const std::string type = SysfsLine(tty / "type"); !type.empty()) {
            if (type == "0")
                continue;
            port.description = UartName(type);
        }
        port.usb = UsbAdapter(device, top);
        if (port.usb)
            port.description = port.usb->product;
        const auto stable = stableNames.find(Resolved(port.device));
        port.name = stable != stableNames.end() ? stable->second.string() : port.device;
        ports.push_back(std::move(port));
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return NaturalLess(fs::path(a.device).filename().string(),
                           fs::path(b.device).filename().string());
    });
    return ports;
}

std::vector<SerialPortInfo> ListSerialPorts() {
    return ListSerialPorts(kSysfsRoot, "/dev");
}

std::string SettingsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/')
        return std::string(config) + "/varn-scope";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.config/varn-scope";
    return {};
}
