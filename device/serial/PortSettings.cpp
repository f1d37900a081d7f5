// Parsing OPENCOM's settings text and mapping port names to devices.
#include "PortSettings.h"

#include "NativePort.h"

#include <algorithm>
#include <cstdlib>

namespace {

bool IsNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of 1 to `maxDigits` digits without a leading zero, taking all of `text`.
std::optional<int> Number(std::string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits || text.front() == '0' ||
        !std::all_of(text.begin(), text.end(), IsDigit))
        return std::nullopt;
    int value = 0;
    for (const char digit : text)
        value = value * 10 + (digit - '0');
    return value;
}

// The text up to the next `separator`, taken off the front of `text`; nullopt without one.
std::optional<std::string_view> Field(std::string_view& text, char separator) {
    const std::size_t end = text.find(separator);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end + 1);
    return field;
}

// One character of `allowed` and nothing else.
std::optional<char> Letter(std::string_view text, std::string_view allowed) {
    if (text.size() != 1 || allowed.find(text.front()) == std::string_view::npos)
        return std::nullopt;
    return text.front();
}

// The devices assigned to port names; only the one thread that opens ports touches them.
std::map<std::string, std::string>& AssignedDevices() {
    static std::map<std::string, std::string> devices;
    return devices;
}

} // namespace

std::optional<PortSettings> ParsePortSettings(std::string_view text) {
    // NAME:BAUD,PARITY,DATABITS,STOPBITS with nothing around or between the fields.
    const auto name = Field(text, ':');
    const auto baud = Field(text, ',');
    const auto parity = Field(text, ',');
    const auto dataBits = Field(text, ',');
    if (!name || name->empty() || !std::all_of(name->begin(), name->end(), IsNameCharacter) ||
        !baud || !parity || !dataBits)
        return std::nullopt;
    const auto rate = Number(*baud, 7);
    const auto letter = Letter(*parity, "NEOMS");
    const auto data = Letter(*dataBits, "5678");
    const auto stop = Letter(text, "12");
    if (!rate || !letter || !data || !stop)
        return std::nullopt;
    return PortSettings{std::string(*name), *rate, static_cast<Parity>(*letter), *data - '0',
                        *stop - '0'};
}

std::optional<int> ComNumber(std::string_view name) {
    if (!name.starts_with("COM"))
        return std::nullopt;
    return Number(name.substr(3), 3);
}

PortDevice LookUpPortDevice(const std::string& name) {
    const std::string variable = "VARN_" + name;
    if (const char* device = std::getenv(variable.c_str()); device && *device)
        return {device, DeviceSource::Environment};
    if (const auto assigned = AssignedDevices().find(name); assigned != AssignedDevices().end())
        return {assigned->second, DeviceSource::Assigned};
    return {DefaultDevice(name), DeviceSource::Default};
}

std::string DeviceForPortName(const std::string& name) {
    return LookUpPortDevice(name).device;
}

void AssignPortDevices(std::map<std::string, std::string> devices) {
    AssignedDevices() = std::move(devices);
}
