// Parsing OPENCOM's settings text and mapping port names to devices.
#include "PortSettings.h"

#include <cstdlib>
#include <regex>

std::optional<PortSettings> ParsePortSettings(std::string_view text) {
    // NAME:BAUD,PARITY,DATABITS,STOPBITS with nothing around or between the fields.
    static const std::regex form(R"(([A-Za-z0-9_]+):([1-9][0-9]{0,6}),([NEOMS]),([5-8]),([12]))");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, form))
        return std::nullopt;

    PortSettings settings;
    settings.name = match.str(1);
    settings.baudRate = std::stoi(match.str(2));
    settings.parity = static_cast<Parity>(match.str(3).front());
    settings.dataBits = match.str(4).front() - '0';
    settings.stopBits = match.str(5).front() - '0';
    return settings;
}

std::string DeviceForPortName(const std::string& name) {
    const std::string variable = "VARN_" + name;
    if (const char* device = std::getenv(variable.c_str()); device && *device)
        return device;
#ifdef _WIN32
    return name;
#else
    static const std::regex comName("COM([1-9][0-9]{0,2})");
    if (std::smatch match; std::regex_match(name, match, comName))
        return "/dev/ttyS" + std::to_string(std::stoi(match.str(1)) - 1);
    return name;
#endif
}
