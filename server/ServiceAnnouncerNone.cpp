// Where the system has no DNS-SD daemon the server can reach, it is not announced.
#include "ServiceAnnouncer.h"

struct ServiceAnnouncer::Private {
    Note note;
};

ServiceAnnouncer::ServiceAnnouncer(Note note)
    : d(std::make_unique<Private>(Private{std::move(note)})) {}

ServiceAnnouncer::~ServiceAnnouncer() = default;

void ServiceAnnouncer::announce(const ServiceDescription&) {
    d->note(QStringLiteral("not announced on the network (DNS-SD): not supported on this system"));
}
