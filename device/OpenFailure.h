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
