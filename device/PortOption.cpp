// Reading a program's --port into the settings text of OPENCOM.
#include "PortOption.h"

#include "PortSelection.h"
#include "PortSettings.h"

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
    return PortOption{kCom2StartupSettings, "COM2"};
}

std::string PortOptionHelp() {
    return "The port opens at 19200 bit/s, 8 data bits, no parity and 2 stop bits, as the "
           "window's\nstart-up does. COM1 is $VARN_COM1 when set, otherwise /dev/ttyS0 (COM1 "
           "itself on\nWindows); COM2 is $VARN_COM2 or /dev/ttyS1. --port /dev/ttyUSB0 is short "
           "for\nVARN_COM2=/dev/ttyUSB0 --port COM2.\n";
}
