// Announces varn-scope-server on the local network with DNS-SD, as LXI instruments are found.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// The DNS-SD service type of an instrument that takes SCPI lines on a raw TCP socket.
inline constexpr char kScpiServiceType[] = "_scpi-raw._tcp";

struct ServiceDescription {
    QString name;         // the instance's name for people: "Varn Trigger-Scope on lab-pc"
    QHostAddress address; // the address served on; Any (or AnyIPv4, AnyIPv6) for every one
    quint16 port = 0;
    std::vector<std::pair<QByteArray, QByteArray>> text; // the TXT record's keys and values
};

// The service of a server on `address`:`port` whose *IDN? answers `identity`: named after the
// maker, the model and this host, with the identity's fields in the TXT record as LXI names them.
ServiceDescription DescribeService(std::string_view identity, const QHostAddress& address,
                                   quint16 port);

class ServiceAnnouncer {
public:
    using Note = std::function<void(const QString&)>;

    // `note` is told once whether the service was announced, and if not, why.
    explicit ServiceAnnouncer(Note note);
    ~ServiceAnnouncer();
    ServiceAnnouncer(const ServiceAnnouncer&) = delete;
    ServiceAnnouncer& operator=(const ServiceAnnouncer&) = delete;

    // Starts announcing `service` and returns at once; the announcement lasts as long as this
    // object. Where the system has no way to announce, nothing happens but the note.
    void announce(const ServiceDescription& service);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
