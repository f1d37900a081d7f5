// The mapping file, ports.conf: the device each port name stands for, chosen once and kept.
//
//   [ports]
//   COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0
#pragma once

#include <map>
#include <string>

// Port name (COM1, COM2) to device.
using PortDevices = std::map<std::string, std::string>;

// Where the mapping file lives: ports.conf in SettingsFolder(); empty when there is no such
// folder.
std::string PortFilePath();

struct PortFileContents {
    PortDevices devices;
    // Why the file is not used (a folder, unreadable, a line that is not NAME=device); empty
    // when it was read, and also when there is no file, which is no fault.
    std::string problem;
};

// Reads the file at `path`: the `[ports]` group's NAME=device lines, NAME a port name of
// letters, digits and '_'; blank lines and lines starting with '#' or ';' are passed over, as
// are other groups. Any line not of that form makes the whole file unused, devices empty.
// A file of more than 64 KiB is none of ours and unused too.
PortFileContents ReadPortFile(const std::string& path);

// Writes `devices` as the file at `path`, making its folder if needed: the new file whole or
// the old one untouched. Empty on success, otherwise why.
std::string WritePortFile(const std::string& path, const PortDevices& devices);
