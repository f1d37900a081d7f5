// Parsing OPENCOM's settings text and mapping port names to devices.
#include "PortSettings.h"

#include <QRegularExpression>
#include <QtGlobal>

std::optional<PortSettings> ParsePortSettings(std::string_view text) {
    // NAME:BAUD,PARITY,DATABITS,STOPBITS with nothing around or between the fields.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral(R"(([A-Za-z0-9_]+):([1-9][0-9]{0,6}),([NEOMS]),([5-8]),([12]))")));
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto match = form.match(QString::fromLatin1(text.data(), qsizetype(text.size())));
    if (!match.hasMatch())
        return std::nullopt;

    PortSettings settings;
    settings.name = match.captured(1);
    settings.baudRate = match.captured(2).toInt();
    switch (match.capturedView(3).front().toLatin1()) {
    case 'E':
        settings.parity = QSerialPort::EvenParity;
        break;
    case 'O':
        settings.parity = QSerialPort::OddParity;
        break;
    case 'M':
        settings.parity = QSerialPort::MarkParity;
        break;
    case 'S':
        settings.parity = QSerialPort::SpaceParity;
        break;
    default:
        settings.parity = QSerialPort::NoParity;
    }
    settings.dataBits = static_cast<QSerialPort::DataBits>(match.captured(4).toInt());
    settings.stopBits = match.captured(5) == u"1" ? QSerialPort::OneStop : QSerialPort::TwoStop;
    return settings;
}

QString DeviceForPortName(const QString& name) {
#ifdef Q_OS_WIN
    return name;
#else
    const QByteArray variable = "VARN_" + name.toLatin1();
    if (QString device = qEnvironmentVariable(variable.constData()); !device.isEmpty())
        return device;
    static const QRegularExpression comName(
        QRegularExpression::anchoredPattern(QStringLiteral("COM([1-9][0-9]{0,2})")));
    if (const auto match = comName.match(name); match.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(match.captured(1).toInt() - 1);
    return name;
#endif
}
