// The settings text of OPENCOM and the device a port name stands for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The parity letters of the settings text.
enum class Parity : char { None = 'N', Even = 'E', Odd = 'O', Mark = 'M', Space = 'S' };

struct PortSettings {
    std::string name;
    std::int32_t baudRate = 0;
    Parity parity = Parity::None;
    int dataBits = 8; // 5..8
    int stopBits = 1; // 1 or 2

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// Parses "NAME:BAUD,PARITY,DATABITS,STOPBITS" exactly; anything else gives nullopt. NAME is
// letters, digits and '_'; BAUD 1..9999999 without leading zeros.
std::optional<PortSettings> ParsePortSettings(std::string_view text);

// n for a port name COMn (n of 1 to 3 digits, no leading zero); nullopt for any other name.
std::optional<int> ComNumber(std::string_view name);

// Where the device of a port name comes from, in the order they are looked up.
enum class DeviceSource {
    Environment, // the variable VARN_<NAME>, when set and not empty
    Assigned,    // AssignPortDevices(): the mapping file's
    Default,     // on Windows the name itself; elsewhere COMn is /dev/ttyS(n-1), any other name
                 // stands for itself
};

struct PortDevice {
    std::string device;
    DeviceSource source = DeviceSource::Default;
};

// The device to open for a port name, and where that came from.
PortDevice LookUpPortDevice(const std::string& name);
// LookUpPortDevice(name).device.
std::string DeviceForPortName(const std::string& name);
// Makes `device` the device of the port `name` for this process: what DeviceForPortName gives
// from now on (VARN_<NAME> in this process's environment).
void MapPortName(const std::string& name, const std::string& device);

// Makes `devices` (port name to device) the devices of their names for every later open, below
// VARN_<NAME> and above the default; replaces what was assigned before.
void AssignPortDevices(std::map<std::string, std::string> devices);
