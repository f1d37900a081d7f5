// What varn-scope-server announces of itself, the same on every system.
#include "ServiceAnnouncer.h"

#include <QHostInfo>
#include <QStringList>

namespace {

// The longest DNS label, which a DNS-SD instance name is, in bytes.
constexpr qsizetype kLongestInstanceName = 63;

} // namespace

ServiceDescription DescribeService(std::string_view identity, const QHostAddress& address,
                                   quint16 port) {
    // *IDN?'s four fields: maker, model, serial number, firmware version.
    const QStringList fields =
        QString::fromUtf8(identity.data(), qsizetype(identity.size())).split(u',');
    const auto field = [&fields](qsizetype index) {
        return index < fields.size() ? fields[index].trimmed() : QString();
    };
    ServiceDescription service;
    service.name =
        QStringLiteral("%1 %2 on %3").arg(field(0), field(1), QHostInfo::localHostName());
    while (service.name.toUtf8().size() > kLongestInstanceName)
        service.name.chop(1);
    service.address = address;
    service.port = port;
    service.text = {{"txtvers", "1"},
                    {"Manufacturer", field(0).toUtf8()},
                    {"Model", field(1).toUtf8()},
                    {"SerialNumber", field(2).toUtf8()},
                    {"FirmwareVersion", field(3).toUtf8()}};
    return service;
}
