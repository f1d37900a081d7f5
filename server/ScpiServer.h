// The TCP side: one client served at a time on the instrument, the device's news passed on.
#pragma once

#include "ClientSession.h"
#include "DeviceExchange.h"
#include "Instrument.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>

class ScpiServer : public QObject {
    Q_OBJECT

public:
    // `note` is told what happens (a client came, went, was turned away; the port was lost).
    ScpiServer(Instrument& instrument, DeviceExchange& exchange,
               std::function<void(const QString&)> note, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server_.errorString(); }
    quint16 serverPort() const { return server_.serverPort(); }
    // Stops listening and ends the client's connection.
    void close();

    // What a client that connects while another is served reads before it is closed.
    static constexpr char kBusyLine[] = "-200,\"Execution error;another client is being served\"\n";

private:
    void accept();
    void resume();

    Instrument& instrument_;
    std::function<void(const QString&)> note_;
    QTcpServer server_;
    QPointer<ClientSession> session_;
};
