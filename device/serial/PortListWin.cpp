// The port list on Windows: the Ports class's devices from SetupAPI, and whatever else the
// registry's SERIALCOMM map names (all there is under Wine, and virtual ports without a
// device node).
#include "PortList.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <windows.h>

#include "WinPortsClass.h"

namespace {

// Room for a registry value's name or text.
constexpr DWORD kLongestText = 1024;

std::string Utf8(std::wstring_view text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string utf8(std::size_t(std::max(length, 0)), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), length,
                              nullptr, nullptr);
    return utf8;
}

// A device's registry property; for a list (the hardware ids) its first entry.
std::wstring Property(HDEVINFO devices, SP_DEVINFO_DATA& info, DWORD property) {
    std::array<wchar_t, kLongestText + 2> text{};
    if (!::SetupDiGetDeviceRegistryPropertyW(devices, &info, property, nullptr,
                                             reinterpret_cast<BYTE*>(text.data()),
                                             kLongestText * sizeof(wchar_t), nullptr))
        return {};
    return text.data();
}

// The four hex digits after `tag` ("VID_", "PID_") in a hardware id; empty without them.
std::string IdAfter(const std::string& id, std::string_view tag) {
    const auto at = id.find(tag);
    if (at == std::string::npos || at + tag.size() + 4 > id.size())
        return {};
    std::string digits = id.substr(at + tag.size(), 4);
    std::transform(digits.begin(), digits.end(), digits.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return digits;
}

// The USB vendor, product and serial number a device instance id carries:
// USB\VID_0403&PID_6001\A50285BI, or FTDIBUS\VID_0403+PID_6001+A50285BIA\0000.
std::optional<UsbPortInfo> UsbIds(const std::string& instance) {
    UsbPortInfo usb;
    usb.vendorId = IdAfter(instance, "VID_");
    usb.productId = IdAfter(instance, "PID_");
    if (usb.vendorId.empty() || usb.productId.empty())
        return std::nullopt;
    if (instance.starts_with("USB\\")) {
        // Windows makes up an id with '&' in it for an adapter that has no serial number.
        const std::string last = instance.substr(instance.rfind('\\') + 1);
        if (last.find('&') == std::string::npos)
            usb.serialNumber = last;
    } else if (instance.starts_with("FTDIBUS\\")) {
        const auto plus = instance.rfind('+');
        const auto slash = instance.rfind('\\');
        // FTDI's driver adds a letter for the port of the chip to its serial number.
        if (plus != std::string::npos && slash > plus + 2)
            usb.serialNumber = instance.substr(plus + 1, slash - plus - 2);
    }
    const auto interface = instance.find("MI_");
    if (interface != std::string::npos)
        usb.interfaceNumber = instance.substr(interface + 3, 2);
    return usb;
}

// COM names are ASCII, and Windows takes them in any case.
bool SameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

void AddPortsClass(std::vector<SerialPortInfo>& ports) {
    VisitPortsClass([&ports](HDEVINFO devices, SP_DEVINFO_DATA& info, const std::wstring& wide) {
        const std::string name = Utf8(wide);
        // The class holds the printer ports too.
        if (!name.starts_with("COM"))
            return true;
        SerialPortInfo port;
        port.name = name;
        port.device = name;
        port.description = Utf8(Property(devices, info, SPDRP_FRIENDLYNAME));
        if (port.description.empty())
            port.description = Utf8(Property(devices, info, SPDRP_DEVICEDESC));
        port.driver = Utf8(Property(devices, info, SPDRP_SERVICE));
        port.hardwareId = Utf8(Property(devices, info, SPDRP_HARDWAREID));
        port.instanceId = Utf8(InstanceId(devices, info));
        port.usb = UsbIds(port.instanceId);
        if (port.usb) {
            port.usb->manufacturer = Utf8(Property(devices, info, SPDRP_MFG));
            port.usb->product = Utf8(Property(devices, info, SPDRP_DEVICEDESC));
        }
        ports.push_back(std::move(port));
        return true;
    });
}

// HARDWARE\DEVICEMAP\SERIALCOMM: kernel device (\Device\Serial0) to COM name, for every port
// a driver made, with or without a device node of the Ports class.
void AddSerialComm(std::vector<SerialPortInfo>& ports) {
    HKEY map = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                        &map) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        std::array<wchar_t, kLongestText + 1> device{};
        std::array<wchar_t, kLongestText + 1> name{};
        DWORD deviceLength = kLongestText;
        DWORD nameSize = kLongestText * sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(map, index, device.data(), &deviceLength, nullptr,
                                            &type, reinterpret_cast<BYTE*>(name.data()), &nameSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::string com = Utf8(name.data());
        if (com.empty() || std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& p) {
                return SameName(p.name, com);
            }))
            continue;
        SerialPortInfo port;
        port.name = com;
        port.device = com;
        port.driver = Utf8(device.data());
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(map);
}

// COM2 before COM10.
bool ComLess(const SerialPortInfo& a, const SerialPortInfo& b) {
    const auto number = [](const std::string& name) {
        return name.size() > 3 ? std::atoi(name.c_str() + 3) : 0;
    };
    if (number(a.name) != number(b.name))
        return number(a.name) < number(b.name);
    return a.name < b.name;
}

} // namespace

std::vector<SerialPortInfo> ListSerialPorts() {
    std::vector<SerialPortInfo> ports;
    AddPortsClass(ports);
    AddSerialComm(ports);
    std::sort(ports.begin(), ports.end(), ComLess);
    return ports;
}

std::string SettingsFolder() {
    const wchar_t* appData = ::_wgetenv(L"APPDATA");
    if (!appData || !*appData)
        return {};
    return Utf8(appData) + "\\Varn Trigger-Scope";
}
