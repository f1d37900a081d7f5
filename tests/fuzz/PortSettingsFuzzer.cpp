// Fuzzes the settings text of OPENCOM: any text either fails or gives settings that describe it.
#include "PortSettings.h"

#include <QSerialPort>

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

char ParityLetter(QSerialPort::Parity parity) {
    switch (parity) {
    case QSerialPort::NoParity:
        return 'N';
    case QSerialPort::EvenParity:
        return 'E';
    case QSerialPort::OddParity:
        return 'O';
    case QSerialPort::MarkParity:
        return 'M';
    case QSerialPort::SpaceParity:
        return 'S';
    }
    return '?';
}

// The settings written back in the form OPENCOM takes.
std::string Format(const PortSettings& settings) {
    return settings.name.toLatin1().toStdString() + ':' + std::to_string(settings.baudRate) + ',' +
           ParityLetter(settings.parity) + ',' + std::to_string(int(settings.dataBits)) + ',' +
           (settings.stopBits == QSerialPort::OneStop ? '1' : '2');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto settings = ParsePortSettings(text);
    if (!settings)
        return 0;

    if (settings->name.isEmpty() || settings->name.contains(u':') || settings->name.contains(u','))
        Fail("port name not a single field", text);
    if (!text.starts_with(settings->name.toLatin1().toStdString() + ':'))
        Fail("port name differs from the text", text);
    if (settings->baudRate <= 0)
        Fail("baud rate not positive", text);
    if (settings->dataBits < QSerialPort::Data5 || settings->dataBits > QSerialPort::Data8)
        Fail("data bits out of range", text);
    if (settings->stopBits != QSerialPort::OneStop && settings->stopBits != QSerialPort::TwoStop)
        Fail("stop bits out of range", text);
    if (ParityLetter(settings->parity) == '?')
        Fail("parity out of range", text);

    const std::string formatted = Format(*settings);
    if (ParsePortSettings(formatted) != settings)
        Fail("settings written back parse differently", text);
    return 0;
}
