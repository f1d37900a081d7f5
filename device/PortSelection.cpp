// Opening the device's port at start-up and on the user's choice.
#include "PortSelection.h"

#include "SerialIOdec.h"

#include <cstdio>

std::string Escaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 0x20 && code != 0x7f) {
            escaped += c;
            continue;
        }
        switch (c) {
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", code);
            escaped += hex;
        }
    }
    return escaped;
}

namespace {

std::string Hint(const std::string& port, const OpenFailure& failure) {
    const std::string variable = "VARN_" + port;
    const std::string example = variable + '=' + ExampleDevice();
    switch (failure.problem) {
    case OpenProblem::NotFound:
        return NotFoundHint(example);
    case OpenProblem::AccessDenied:
        return "add yourself to the group " + DeviceGroup(failure.device) + ", or set " + variable +
               " to the device";
    case OpenProblem::Busy:
        return "another program is using it; close that program";
    case OpenProblem::NotASerialPort:
        return "not a serial port; set " + variable + " to the device, for example " + example;
    case OpenProblem::Refused:
        return "the driver refused the line settings";
    case OpenProblem::Malformed:
    case OpenProblem::Other:
    case OpenProblem::None:
        break;
    }
    return {};
}

// Opens `settings`; on failure tells `reportError`, and returns once that did. True when open.
bool Open(const char* settings, const std::string& port, const PortErrorFn& reportError) {
    if (OPENCOM(settings) != 0)
        return true;
    reportError({port, port + " Error", LastOpenFailure()});
    return false;
}

} // namespace

std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure) {
    std::string line = std::string(program) + ": " + port + ": cannot open";
    if (!failure.device.empty())
        line += ' ' + Escaped(failure.device);
    line += ": " + failure.reason;
    if (const std::string hint = Hint(port, failure); !hint.empty())
        line += " (" + hint + ')';
    return line;
}

void OpenStartupPort(const PortErrorFn& reportError) {
    if (!Open(kCom2StartupSettings, "COM2", reportError))
        Open(kCom1StartupSettings, "COM1", reportError);
}

void SelectCom1(const PortErrorFn& reportError) {
    CLOSECOM();
    Open(kCom1SelectSettings, "COM1", reportError);
}

void SelectCom2(const PortErrorFn& reportError) {
    TXD(0);
    CLOSECOM();
    Open(kCom2SelectSettings, "COM2", reportError);
}
