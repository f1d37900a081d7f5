// The one client being served: its lines read with a bound, run unit by unit on the
// instrument, and its answers written back, all without ever waiting on the socket.
#pragma once

#include "Instrument.h"
#include "ScpiParser.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <string>

class QTcpSocket;

class ClientSession : public QObject {
    Q_OBJECT

public:
    // The longest line taken, without its LF or CR LF; a longer one is dropped whole, with -363
    // in the queue.
    static constexpr qsizetype kLongestLine = 4096;
    // Answers waiting to go out beyond which no more of the client's input is read.
    static constexpr qint64 kMostOutput = 256 * 1024;
    // How long such answers may stay unread by the client before it is disconnected.
    static constexpr std::chrono::milliseconds kWriteStall{10000};

    // Takes over `socket`, a connected client, which becomes this session's child.
    ClientSession(QTcpSocket* socket, Instrument& instrument, QObject* parent = nullptr);

    // The instrument changed (a block arrived): a waiting *OPC? or *WAI may go on.
    void resume();
    // Whether the client is owed nothing and has sent nothing for `quiet`.
    bool idleFor(std::chrono::milliseconds quiet) const;
    // Sends the client away: the session ends, saying `why`.
    void sendAway(const QString& why) { end(why); }
    // The client's address and port, for the notes.
    QString peer() const { return peer_; }

signals:
    // The client went away, or was sent away; the session is deleted later.
    void ended(const QString& why);

private:
    void process();
    // The next whole line of input without its LF or CR LF; false when none is there yet.
    bool takeLine(std::string& line);
    void end(const QString& why);
    void watchDeadline();
    // Keeps Qt from reading the client's end of sending while it is still owed answers.
    void holdInput();

    QTcpSocket* const socket_;
    Instrument& instrument_;
    const QString peer_;
    QByteArray input_;
    // The rest of an overlong line is being dropped, up to its LF.
    bool dropping_ = false;
    // The line being run: its units, the next to run, the answers so far.
    ScpiMessage message_;
    std::size_t next_ = 0;
    bool inMessage_ = false;
    std::string answers_;
    bool processing_ = false;
    bool ended_ = false;
    // When the client last sent something, or was last sent an answer.
    std::chrono::steady_clock::time_point active_ = std::chrono::steady_clock::now();
    QTimer deadline_;
    QTimer stall_;
};
