// The settings text of OPENCOM and the device a port name stands for.
#pragma once

#include <QSerialPort>
#include <QString>

#include <optional>
#include <string_view>

struct PortSettings {
    QString name;
    qint32 baudRate = 0;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// Parses "NAME:BAUD,PARITY,DATABITS,STOPBITS" exactly; anything else gives nullopt.
std::optional<PortSettings> ParsePortSettings(std::string_view text);

// The device to open for a port name (see OPENCOM).
QString DeviceForPortName(const QString& name);
