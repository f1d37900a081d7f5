// The serial ports this machine has, as the operating system knows them.
//
// PortListPosix.cpp and PortListWin.cpp each implement ListSerialPorts(), beside the native
// port of the same OS.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What a USB adapter says about itself.
struct UsbPortInfo {
    std::string vendorId;  // four hex digits: "0403"
    std::string productId; // "6001"
    std::string serialNumber;
    std::string interfaceNumber; // "00"; empty where the OS does not say
    std::string manufacturer;
    std::string product;
    std::string portPath; // the USB port it is plugged into: "1-2.3"; empty where unknown
};

struct SerialPortInfo {
    // The name to give the programs: on Linux the udev link that survives a replug into
    // another socket (/dev/serial/by-id/..., else /dev/serial/by-path/...), else the node; on
    // Windows the COM name.
    std::string name;
    std::string device;      // the node or COM name the OS hands out: /dev/ttyUSB0, COM7
    std::string description; // "FT232R USB UART", "16550A", "USB Serial Port (COM7)"
    std::string driver;      // ftdi_sio, serial8250; on Windows the service or the kernel device
    std::string hardwareId;  // Windows: "FTDIBUS\VID_0403+PID_6001+A10K1234A\0000"
    std::string instanceId;  // Windows: the device instance
    std::optional<UsbPortInfo> usb;
};

// Every serial port there is now, in the order of their device names (ttyS2 before ttyS10);
// never a pseudo-terminal, a virtual console or a built-in UART slot with no chip behind it.
// Empty when there is none. Reads what the OS says without opening any port.
std::vector<SerialPortInfo> ListSerialPorts();

// The folder where this OS keeps the programs' settings for the user: on Linux
// $XDG_CONFIG_HOME/varn-scope (~/.config/varn-scope when that is unset or not absolute), on
// Windows %APPDATA%\Varn Trigger-Scope. Empty when the OS names no such place. UTF-8.
std::string SettingsFolder();
