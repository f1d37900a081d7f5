// Opening the device's port at start-up and on the user's choice.
#include "PortSelection.h"

#include "SerialIOdec.h"

#include <iostream>

#ifndef _WIN32
#include <grp.h>
#include <sys/stat.h>
#endif

namespace {

// The group that may open a device, for the hint after "Permission denied".
std::string DeviceGroup([[maybe_unused]] const std::string& device) {
#ifndef _WIN32
    struct stat status {};
    if (::stat(device.c_str(), &status) == 0)
        if (const group* owner = ::getgrgid(status.st_gid); owner && status.st_gid != 0)
            return owner->gr_name;
#endif
    return "dialout";
}

std::string Hint(const std::string& port, const OpenFailure& failure) {
    const std::string variable = "VARN_" + port;
#ifdef _WIN32
    const std::string example = variable + "=COM7";
#else
    const std::string example = variable + "=/dev/ttyUSB0";
#endif
    switch (failure.problem) {
    case OpenProblem::NotFound:
#ifdef _WIN32
        return "connect the adapter, or name its port with " + example;
#else
        return "connect the device, or name it with " + example +
               "; /dev/serial/by-id lists the adapters plugged in";
#endif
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

// The message box for a failed open, and the line on standard error that says why.
void Report(const std::string& port, const ShowMessageFn& showMessage) {
    std::cerr << OpenFailureLine("varn-scope", port, LastOpenFailure()) << std::endl;
    showMessage(port + " Error");
}

} // namespace

std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure) {
    std::string line = std::string(program) + ": " + port + ": cannot open";
    if (!failure.device.empty())
        line += ' ' + failure.device;
    line += ": " + failure.reason;
    if (const std::string hint = Hint(port, failure); !hint.empty())
        line += " (" + hint + ')';
    return line;
}

void OpenStartupPort(const ShowMessageFn& showMessage) {
    if (OPENCOM(kCom2StartupSettings) != 0)
        return;
    Report("COM2", showMessage);
    if (OPENCOM(kCom1StartupSettings) == 0)
        Report("COM1", showMessage);
}

void SelectCom1(const ShowMessageFn& showMessage) {
    CLOSECOM();
    if (OPENCOM(kCom1SelectSettings) == 0)
        Report("COM1", showMessage);
}

void SelectCom2(const ShowMessageFn& showMessage) {
    TXD(0);
    CLOSECOM();
    if (OPENCOM(kCom2SelectSettings) == 0)
        Report("COM2", showMessage);
}
