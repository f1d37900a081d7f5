// Why the serial library could not open a port, for a diagnostic a user can act on.
#pragma once

#include <string>

// Why an open failed, in terms a user can act on.
enum class OpenProblem {
    None,
    Malformed,    // the settings text is not of the accepted form
    NotFound,     // no such device
    AccessDenied, // no permission
    Busy,         // another program holds the port
    NotASerialPort,
    Refused, // the driver refused the line settings
    Other,
};

struct OpenFailure {
    OpenProblem problem = OpenProblem::None;
    std::string device; // what was tried: a path or a COM name; empty for a malformed text
    std::string reason; // the operating system's own words
};

// How ports are named on this OS, for the hints that go with a failed open.

// A device name as a user of this OS gives it, for the examples in the hints.
std::string ExampleDevice();
// The group whose members may open `device`, for the hint after "Permission denied": its own
// group when that may read and write it and is not root's, empty when no such group does;
// "dialout", as udev gives serial ports, where the OS cannot say.
std::string DeviceGroup(const std::string& device);
// Who owns `device` and what its mode lets others do, "root:root with mode 0600", for a hint
// that no group would help; empty where the OS cannot say or the mode lets everyone in.
std::string DeviceOwnership(const std::string& device);
