// Fuzzes the settings text of OPENCOM: any text either fails or gives settings that describe it.
#include "PortSettings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, int(text.size()), text.data());
    std::abort();
}

bool KnownParity(Parity parity) {
    switch (parity) {
    case Parity::None:
    case Parity::Even:
    case Parity::Odd:
    case Parity::Mark:
    case Parity::Space:
        return true;
    }
    return false;
}

// The settings written back in the form OPENCOM takes.
std::string Format(const PortSettings& settings) {
    return settings.name + ':' + std::to_string(settings.baudRate) + ',' +
           static_cast<char>(settings.parity) + ',' + std::to_string(settings.dataBits) + ',' +
           std::to_string(settings.stopBits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = ParsePortSettings(text);
    if (!settings)
        return 0;

    if (settings->name.empty() || settings->name.find_first_of(":,") != std::string::npos)
        Fail("port name not a single field", text);
    if (!text.starts_with(settings->name + ':'))
        Fail("port name differs from the text", text);
    if (settings->baudRate <= 0)
        Fail("baud rate not positive", text);
    if (settings->dataBits < 5 || settings->dataBits > 8)
        Fail("data bits out of range", text);
    if (settings->stopBits != 1 && settings->stopBits != 2)
        Fail("stop bits out of range", text);
    if (!KnownParity(settings->parity))
        Fail("parity out of range", text);

    const std::string formatted = Format(*settings);
    if (ParsePortSettings(formatted) != settings)
        Fail("settings written back parse differently", text);
    return 0;
}
