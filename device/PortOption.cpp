// Reading a program's --port into the settings text of OPENCOM.
#include "PortOption.h"

#include "PortFile.h"
#include "PortSelection.h"
#include "PortSettings.h"
#include "SerialIOdec.h"

#include <algorithm>
#include <string_view>

namespace {

bool IsPortName(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
}

} // namespace

std::optional<PortOption> ParsePortOption(const std::string& text) {
    const std::string_view startup(kCom2StartupSettings);
    const std::string lineSettings(startup.substr(startup.find(':')));
    if (IsPortName(text))
        return PortOption{text + lineSettings, text};
    if (text.empty())
        return std::nullopt;
    MapPortName("COM2", text);
    return PortOption{kCom2StartupSettings, "COM2", true};
}

bool OpenPortOption(std::string_view program, const PortOption& option,
                    std::vector<std::string>& lines) {
    if (const std::string note = UsePortFile(); !note.empty())
        lines.push_back(std::string(program) + ": " + note);
    if (OPENCOM(option.settings.c_str()) != 0)
        return true;
    lines.push_back(
        OpenFailureLine(program, option.port, LastOpenFailure(),
                        option.devicePath ? PortNamedBy::CommandLine : PortNamedBy::Lookup));
    return false;
}

std::string PortOptionHelp() {
    return "The port opens at 19200 bit/s, 8 data bits, no parity and 2 stop bits, as the "
           "window's\nstart-up does. A port name stands for the first of: its variable "
           "($VARN_COM2),\nthe mapping file varn-scope --choose-port writes (" +
           PortFilePath() +
           "),\nthen the default: COM1 is /dev/ttyS0 (COM1 itself on Windows), COM2 "
           "/dev/ttyS1.\n--port /dev/ttyUSB0 is short for VARN_COM2=/dev/ttyUSB0 --port COM2.\n";
}
