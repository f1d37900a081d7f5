// Accepting clients, one at a time, and passing the device's news to the instrument.
#include "ScpiServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

// How long a client turned away may take to go before it is cut off.
constexpr std::chrono::milliseconds kTurnAwayPatience{2000};
// How long a served client may send nothing before it gives way to one that connects.
constexpr std::chrono::milliseconds kIdleLimit{10000};

} // namespace

ScpiServer::ScpiServer(Instrument& instrument, DeviceExchange& exchange,
                       std::function<void(const QString&)> note, QObject* parent)
    : QObject(parent)
    , instrument_(instrument)
    , note_(std::move(note)) {
    connect(&server_, &QTcpServer::newConnection, this, &ScpiServer::accept);
    connect(&exchange, &DeviceExchange::fetchStarted, this, [this] { instrument_.fetchStarted(); });
    connect(&exchange, &DeviceExchange::blockArrived, this, [this](const SampleBlock& block) {
        instrument_.blockArrived(block);
        resume();
    });
    connect(&exchange, &DeviceExchange::fetchBroke, this, [this] {
        instrument_.fetchBroke();
        note_(QStringLiteral("a fetch broke off; its block was not kept"));
        // Too many in a row end the arm, which a waiting *OPC? answers.
        resume();
    });
    connect(&exchange, &DeviceExchange::portLost, this, [this](const QString& reason) {
        instrument_.portLost(reason.toStdString());
        note_(reason);
    });
    connect(&exchange, &DeviceExchange::portBack, this, [this] {
        instrument_.portBack();
        note_(QStringLiteral("the port was opened again"));
    });
}

bool ScpiServer::listen(const QHostAddress& address, quint16 port) {
    return server_.listen(address, port);
}

void ScpiServer::close() {
    server_.close();
    delete session_.data();
}

void ScpiServer::resume() {
    if (session_)
        session_->resume();
}

void ScpiServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        const QString peer =
            socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
        if (session_ && session_->idleFor(kIdleLimit)) {
            // One idle client must not hold the instrument from every other for ever.
            note_(QStringLiteral("%1 gives way to %2 after %3 s idle")
                      .arg(session_->peer(), peer)
                      .arg(kIdleLimit.count() / 1000));
            session_->sendAway(QStringLiteral("was idle while another client waited; "
                                              "disconnected"));
        }
        if (session_) {
            // Told why in the instrument's own words, and closed; nothing it sends is read.
            note_(QStringLiteral("%1 turned away: %2 is being served").arg(peer, session_->peer()));
            socket->write(kBusyLine);
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kTurnAwayPatience, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
            continue;
        }
        note_(QStringLiteral("%1 connected").arg(peer));
        session_ = new ClientSession(socket, instrument_, this);
        connect(session_, &ClientSession::ended, this, [this, peer](const QString& why) {
            // Gone now, though deleted later: the next client is served.
            session_.clear();
            note_(peer + u' ' + why);
        });
    }
}
