// Writing the port list.
#include "PortListing.h"

#include "Capture.h"
#include "PortSelection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

QString Text(const std::string& text) {
    return QString::fromStdString(Escaped(text));
}

} // namespace

QByteArray PortListText(const std::vector<SerialPortInfo>& ports) {
    QByteArray text;
    for (const SerialPortInfo& port : ports) {
        QStringList parts;
        QString about = port.name == port.device ? QString() : u'(' + Text(port.device) + u')';
        for (const std::string* word :
             {&port.description, port.usb ? &port.usb->manufacturer : nullptr})
            if (word && !word->empty())
                about += (about.isEmpty() ? QString() : QStringLiteral(" ")) + Text(*word);
        if (!about.isEmpty())
            parts << about;
        if (const auto& usb = port.usb) {
            QString line =
                QStringLiteral("USB %1:%2").arg(Text(usb->vendorId), Text(usb->productId));
            if (!usb->serialNumber.empty())
                line += QStringLiteral(", serial ") + Text(usb->serialNumber);
            if (!usb->interfaceNumber.empty())
                line += QStringLiteral(", interface ") + Text(usb->interfaceNumber);
            if (!usb->portPath.empty())
                line += QStringLiteral(", port ") + Text(usb->portPath);
            parts << line;
        }
        if (!port.driver.empty())
            parts << QStringLiteral("driver ") + Text(port.driver);
        if (!port.hardwareId.empty())
            parts << Text(port.hardwareId);
        if (!port.instanceId.empty() && port.instanceId != port.hardwareId)
            parts << Text(port.instanceId);
        text += (Text(port.name) + QStringLiteral("  ") + parts.join(QStringLiteral("; ")) + u'\n')
                    .toUtf8();
    }
    return text;
}

QByteArray PortListJsonLines(const std::vector<SerialPortInfo>& ports) {
    QByteArray lines;
    for (const SerialPortInfo& port : ports) {
        QJsonObject object{{"name", QString::fromStdString(port.name)},
                           {"device", QString::fromStdString(port.device)},
                           {"description", QString::fromStdString(port.description)},
                           {"driver", QString::fromStdString(port.driver)}};
        if (!port.hardwareId.empty())
            object.insert("hardware_id", QString::fromStdString(port.hardwareId));
        if (!port.instanceId.empty())
            object.insert("instance_id", QString::fromStdString(port.instanceId));
        if (const auto& usb = port.usb)
            object.insert("usb", QJsonObject{
                                     {"vendor_id", QString::fromStdString(usb->vendorId)},
                                     {"product_id", QString::fromStdString(usb->productId)},
                                     {"serial_number", QString::fromStdString(usb->serialNumber)},
                                     {"interface", QString::fromStdString(usb->interfaceNumber)},
                                     {"manufacturer", QString::fromStdString(usb->manufacturer)},
                                     {"product", QString::fromStdString(usb->product)},
                                     {"port_path", QString::fromStdString(usb->portPath)},
                                 });
        lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    return lines;
}

int ListPorts(bool jsonl) {
    const std::vector<SerialPortInfo> ports = ListSerialPorts();
    if (ports.empty())
        std::fprintf(stderr, "%s: no serial ports found\n", kCaptureProgram);
    const QByteArray text = jsonl ? PortListJsonLines(ports) : PortListText(ports);
    const bool written = std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout) ==
                         std::size_t(text.size());
    return written && std::fflush(stdout) == 0 ? kExitDone : kExitFailed;
}
