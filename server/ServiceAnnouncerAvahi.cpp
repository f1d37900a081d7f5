// The announcement through the Avahi daemon's D-Bus interface, on Linux. Every call is
// asynchronous, so a bus that is slow or a daemon that is missing never holds up the server.
#include "ServiceAnnouncer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QNetworkInterface>
#include <QObject>

#include <chrono>
#include <optional>

namespace {

const QString kAvahi = QStringLiteral("org.freedesktop.Avahi");
const QString kServerInterface = QStringLiteral("org.freedesktop.Avahi.Server");
const QString kGroupInterface = QStringLiteral("org.freedesktop.Avahi.EntryGroup");
// Avahi's "any interface", "any protocol" and its protocol numbers.
constexpr int kAnyInterface = -1;
constexpr int kAnyProtocol = -1;
constexpr int kIPv4 = 0;
constexpr int kIPv6 = 1;
// An entry group's states as StateChanged gives them.
constexpr int kEstablished = 2;
constexpr int kCollision = 3;
constexpr int kFailure = 4;
// Another instance of the same name on the network makes Avahi propose the next name; a network
// that takes every name it proposes must not keep the server renaming for ever.
constexpr int kMostRenames = 16;
// A call that takes longer than this is given up, and the server not announced.
constexpr std::chrono::milliseconds kBusTimeout{10000};

// Why a call failed, in words for the notes.
QString Why(const QDBusMessage& error) {
    if (error.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"))
        return QStringLiteral("the Avahi daemon is not running");
    return error.errorMessage().isEmpty() ? error.errorName() : error.errorMessage();
}

} // namespace

// A QObject for the signal from the entry group, which QtDBus delivers only to a slot.
class AvahiEntryGroup : public QObject {
    Q_OBJECT
public:
    explicit AvahiEntryGroup(std::function<void(int, const QString&)> changed)
        : changed_(std::move(changed)) {}

public slots:
    void stateChanged(int state, const QString& error) { changed_(state, error); }

private:
    std::function<void(int, const QString&)> changed_;
};

struct ServiceAnnouncer::Private {
    Note note;
    // Connected only when there is something to announce.
    std::optional<QDBusConnection> bus;
    ServiceDescription service;
    QString groupPath;
    int renames = 0;
    QString told;
    std::unique_ptr<AvahiEntryGroup> group;

    // Says what became of the announcement, once for each change.
    void tell(const QString& text) {
        if (text != told)
            note(text);
        told = text;
    }
    void notAnnounced(const QString& why) {
        tell(QStringLiteral("not announced on the network (DNS-SD): %1").arg(why));
    }
    // Calls `method` of Avahi's `interface` at `path` and gives `done` the reply, or the error
    // to notAnnounced().
    void call(const QString& path, const QString& interface, const QString& method,
              const QList<QVariant>& arguments, std::function<void(const QDBusMessage&)> done,
              std::function<bool(const QDBusMessage&)> failed = {});
    void start();
    void addService();
    void rename();
    void changed(int state, const QString& error);
};

void ServiceAnnouncer::Private::call(const QString& path, const QString& interface,
                                     const QString& method, const QList<QVariant>& arguments,
                                     std::function<void(const QDBusMessage&)> done,
                                     std::function<bool(const QDBusMessage&)> failed) {
    QDBusMessage message = QDBusMessage::createMethodCall(kAvahi, path, interface, method);
    message.setArguments(arguments);
    auto* watcher =
        new QDBusPendingCallWatcher(bus->asyncCall(message, int(kBusTimeout.count())), group.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, group.get(),
                     [this, done = std::move(done),
                      failed = std::move(failed)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusMessage reply = finished->reply();
                         if (reply.type() == QDBusMessage::ErrorMessage) {
                             if (!failed || !failed(reply))
                                 notAnnounced(Why(reply));
                         } else if (done)
                             done(reply);
                     });
}

void ServiceAnnouncer::Private::addService() {
    // Served on one address: announced on its interface only, for its protocol only.
    int interfaceIndex = kAnyInterface;
    int protocol = kAnyProtocol;
    const QHostAddress& address = service.address;
    if (address == QHostAddress(QHostAddress::AnyIPv4))
        protocol = kIPv4;
    else if (address != QHostAddress(QHostAddress::Any) &&
             address != QHostAddress(QHostAddress::AnyIPv6)) {
        protocol = address.protocol() == QAbstractSocket::IPv6Protocol ? kIPv6 : kIPv4;
        for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces())
            for (const QNetworkAddressEntry& entry : candidate.addressEntries())
                if (entry.ip().isEqual(address))
                    interfaceIndex = candidate.index();
    }
    QList<QByteArray> text;
    for (const auto& [key, value] : service.text)
        text.append(key + '=' + value);
    call(
        groupPath, kGroupInterface, QStringLiteral("AddService"),
        {interfaceIndex, protocol, 0u, service.name, QString::fromLatin1(kScpiServiceType),
         QString(), QString(), QVariant::fromValue(service.port), QVariant::fromValue(text)},
        [this](const QDBusMessage&) {
            call(groupPath, kGroupInterface, QStringLiteral("Commit"), {}, {});
        },
        // A name this host already announces is refused at once, not found later.
        [this](const QDBusMessage& error) {
            if (error.errorName() != QStringLiteral("org.freedesktop.Avahi.CollisionError"))
                return false;
            rename();
            return true;
        });
}

void ServiceAnnouncer::Private::rename() {
    if (++renames > kMostRenames) {
        notAnnounced(QStringLiteral("every name taken"));
        return;
    }
    call(QStringLiteral("/"), kServerInterface, QStringLiteral("GetAlternativeServiceName"),
         {service.name}, [this](const QDBusMessage& reply) {
             service.name = reply.arguments().value(0).toString();
             call(groupPath, kGroupInterface, QStringLiteral("Reset"), {},
                  [this](const QDBusMessage&) { addService(); });
         });
}

void ServiceAnnouncer::Private::changed(int state, const QString& error) {
    if (state == kEstablished) {
        tell(QStringLiteral("announced on the network as \"%1\" (%2)")
                 .arg(service.name, QString::fromLatin1(kScpiServiceType)));
    } else if (state == kCollision) {
        rename();
    } else if (state == kFailure) {
        notAnnounced(error);
    }
}

ServiceAnnouncer::ServiceAnnouncer(Note note)
    : d(std::make_unique<Private>()) {
    d->note = std::move(note);
    d->group = std::make_unique<AvahiEntryGroup>(
        [this](int state, const QString& error) { d->changed(state, error); });
}

// Leaving the bus frees the entry group: Avahi withdraws what a client that went had announced.
ServiceAnnouncer::~ServiceAnnouncer() = default;

void ServiceAnnouncer::Private::start() {
    call(QStringLiteral("/"), kServerInterface, QStringLiteral("EntryGroupNew"), {},
         [this](const QDBusMessage& reply) {
             const QString signal = QStringLiteral("StateChanged");
             const char* slot = SLOT(stateChanged(int, QString));
             // A daemon started again numbers its groups afresh: one connection, not two.
             if (!groupPath.isEmpty())
                 bus->disconnect(kAvahi, groupPath, kGroupInterface, signal, group.get(), slot);
             groupPath = reply.arguments().value(0).value<QDBusObjectPath>().path();
             bus->connect(kAvahi, groupPath, kGroupInterface, signal, group.get(), slot);
             addService();
         });
}

void ServiceAnnouncer::announce(const ServiceDescription& service) {
    d->bus = QDBusConnection::systemBus();
    if (!d->bus->isConnected()) {
        d->notAnnounced(QStringLiteral("no system D-Bus"));
        return;
    }
    qDBusRegisterMetaType<QList<QByteArray>>();
    d->service = service;
    // A daemon that starts later, or again after it stopped, takes the announcement then: what
    // it had announced went with it.
    auto* watcher = new QDBusServiceWatcher(kAvahi, *d->bus,
                                            QDBusServiceWatcher::WatchForRegistration |
                                                QDBusServiceWatcher::WatchForUnregistration,
                                            d->group.get());
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, d->group.get(), [this] {
        d->renames = 0;
        d->start();
    });
    QObject::connect(watcher, &QDBusServiceWatcher::serviceUnregistered, d->group.get(),
                     [this] { d->notAnnounced(QStringLiteral("the Avahi daemon stopped")); });
    d->start();
}

#include "ServiceAnnouncerAvahi.moc"
