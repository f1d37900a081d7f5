// Opening the device's port at start-up and on the user's choice.
#include "PortSelection.h"

#include "PortSettings.h"
#include "SerialIOdec.h"

#include <cstdio>

namespace {

// What the user can do to name another device for `port`: where its device came from is
// where to change it.
std::string Remedy(const std::string& port, PortNamedBy namedBy) {
    if (namedBy == PortNamedBy::CommandLine)
        return "give --port the device, for example --port " + ExampleDevice();
    if (LookUpPortDevice(port).source != DeviceSource::Environment)
        return "choose its port with varn-scope --choose-port";
    const std::string variable = "VARN_" + port;
    return "correct " + variable +
           ", which names it, or unset it to use the port chosen with "
           "varn-scope --choose-port";
}

// What to do when the device may not be opened: join the group that may, or, where no group
// may, know that only its owner can and change that or name another device.
std::string AccessHint(const std::string& port, const OpenFailure& failure, PortNamedBy namedBy) {
    if (const std::string group = DeviceGroup(failure.device); !group.empty())
        return "add yourself to the group " + group + ", or " + Remedy(port, namedBy);
    if (const std::string ownership = DeviceOwnership(failure.device); !ownership.empty())
        return "it belongs to " + ownership +
               ", so no group may open it, only its owner; an administrator can give it to "
               "the group dialout (a udev rule), or " +
               Remedy(port, namedBy);
    return "this user may not open it; " + Remedy(port, namedBy);
}

std::string Hint(const std::string& port, const OpenFailure& failure, PortNamedBy namedBy) {
    switch (failure.problem) {
    case OpenProblem::NotFound:
        return "connect the device, or " + Remedy(port, namedBy) +
               "; varn-scope-capture --list-ports lists the serial ports there are";
    case OpenProblem::AccessDenied:
        return AccessHint(port, failure, namedBy);
    case OpenProblem::Busy:
        return "another program is using it; close that program";
    case OpenProblem::NotASerialPort:
        return "not a serial port; " + Remedy(port, namedBy);
    case OpenProblem::Refused:
        return "the driver refused the line settings";
    case OpenProblem::Malformed:
    case OpenProblem::Other:
    case OpenProblem::None:
        break;
    }
    return {};
}

// "cannot open DEVICE: REASON", the device's name escaped.
std::string CannotOpen(const OpenFailure& failure) {
    std::string text = "cannot open";
    if (!failure.device.empty())
        text += ' ' + Escaped(failure.device);
    return text + ": " + failure.reason;
}

std::string Sentence(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = char(text.front() - 'a' + 'A');
    return text + '.';
}

void ReadMapping(const PortFileNoteFn& noteFile) {
    if (const std::string note = UsePortFile(); !note.empty() && noteFile)
        noteFile(note);
}

// Opens `settings`, emptied of what it held; on failure tells `reportError`, and returns once
// that did. True when open.
bool Open(const char* settings, const std::string& port, const PortErrorFn& reportError) {
    if (OPENCOM(settings) != 0) {
        // A ready byte an earlier program left coming answers no arm of the window's.
        CLEARBUFFER();
        return true;
    }
    reportError({port, port + " Error", LastOpenFailure()});
    return false;
}

} // namespace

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

std::string OpenFailureLine(std::string_view program, const std::string& port,
                            const OpenFailure& failure, PortNamedBy namedBy) {
    std::string line = std::string(program) + ": " + port + ": " + CannotOpen(failure);
    if (const std::string hint = Hint(port, failure, namedBy); !hint.empty())
        line += " (" + hint + ')';
    return line;
}

std::string OpenFailureDetails(const std::string& port, const OpenFailure& failure) {
    std::string details = Sentence(CannotOpen(failure));
    if (const std::string hint = Hint(port, failure, PortNamedBy::Lookup); !hint.empty())
        details += "\n\n" + Sentence(hint);
    return details;
}

std::string UsePortFile(const std::string& path) {
    PortFileContents contents = ReadPortFile(path);
    AssignPortDevices(std::move(contents.devices));
    if (contents.problem.empty())
        return {};
    return "ignoring " + Escaped(path) + ": " + contents.problem;
}

void OpenStartupPort(const PortErrorFn& reportError, const PortFileNoteFn& noteFile) {
    ReadMapping(noteFile);
    if (!Open(kCom2StartupSettings, "COM2", reportError))
        Open(kCom1StartupSettings, "COM1", reportError);
}

void SelectCom1(const PortErrorFn& reportError, const PortFileNoteFn& noteFile) {
    ReadMapping(noteFile);
    CLOSECOM();
    Open(kCom1SelectSettings, "COM1", reportError);
}

void SelectCom2(const PortErrorFn& reportError, const PortFileNoteFn& noteFile) {
    ReadMapping(noteFile);
    TXD(0);
    CLOSECOM();
    Open(kCom2SelectSettings, "COM2", reportError);
}
