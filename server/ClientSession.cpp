// One client's lines, run on the instrument, with bounded input and output.
#include "ClientSession.h"

#include <QTcpSocket>

#include <algorithm>

namespace {

// Input taken from the socket in one read, and what Qt may keep of it unread: beyond that the
// operating system's queue fills and the client's sending waits.
constexpr qint64 kReadChunk = 16 * 1024;
constexpr qint64 kReadBuffer = 64 * 1024;
// Lines run before the event loop gets its turn, so that a flood delays nothing else.
constexpr int kLinesPerTurn = 64;

} // namespace

ClientSession::ClientSession(QTcpSocket* socket, Instrument& instrument, QObject* parent)
    : QObject(parent)
    , socket_(socket)
    , instrument_(instrument)
    , peer_(socket->peerAddress().toString() + u':' + QString::number(socket->peerPort())) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadBuffer);
    deadline_.setSingleShot(true);
    stall_.setSingleShot(true);
    stall_.setInterval(kWriteStall);
    connect(socket_, &QTcpSocket::readyRead, this, [this] {
        active_ = std::chrono::steady_clock::now();
        process();
    });
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
        active_ = std::chrono::steady_clock::now();
        if (socket_->bytesToWrite() == 0)
            stall_.stop();
        else
            stall_.start();
        process();
    });
    connect(socket_, &QTcpSocket::disconnected, this,
            [this] { end(QStringLiteral("disconnected")); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            end(socket_->errorString());
    });
    connect(&deadline_, &QTimer::timeout, this, [this] {
        instrument_.timeOut();
        process();
    });
    connect(&stall_, &QTimer::timeout, this,
            [this] { end(QStringLiteral("stopped reading its answers; disconnected")); });
    QTimer::singleShot(0, this, &ClientSession::process);
}

void ClientSession::resume() {
    process();
}

bool ClientSession::idleFor(std::chrono::milliseconds quiet) const {
    return !ended_ && !inMessage_ && input_.isEmpty() && socket_->bytesAvailable() == 0 &&
           socket_->bytesToWrite() == 0 && std::chrono::steady_clock::now() - active_ >= quiet;
}

void ClientSession::end(const QString& why) {
    if (ended_)
        return;
    ended_ = true;
    if (inMessage_)
        instrument_.dropWaits();
    deadline_.stop();
    stall_.stop();
    socket_->abort();
    emit ended(why);
    deleteLater();
}

void ClientSession::watchDeadline() {
    const auto due = instrument_.deadline();
    if (!due) {
        deadline_.stop();
        return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Instrument::Clock::now());
    deadline_.start(std::max(left, std::chrono::milliseconds{0}));
}

bool ClientSession::takeLine(std::string& line) {
    const auto overrun = [this] {
        instrument_.reportError(kInputBufferOverrun, "a line longer than " +
                                                         std::to_string(kLongestLine) +
                                                         " bytes was dropped");
    };
    while (true) {
        const qsizetype end = input_.indexOf('\n');
        if (end >= 0) {
            QByteArray taken = input_.left(end);
            input_.remove(0, end + 1);
            if (dropping_) {
                dropping_ = false;
                continue;
            }
            if (taken.endsWith('\r'))
                taken.chop(1);
            if (taken.size() > kLongestLine) {
                overrun();
                continue;
            }
            line = taken.toStdString();
            return true;
        }
        // A line at the bound may still have its CR to come.
        if (dropping_) {
            input_.clear();
        } else if (input_.size() > kLongestLine + 1) {
            overrun();
            input_.clear();
            dropping_ = true;
        }
        if (socket_->bytesAvailable() == 0)
            return false;
        input_ += socket_->read(std::min(kReadChunk, kLongestLine + 2 - input_.size()));
    }
}

void ClientSession::process() {
    // A unit that runs may change the instrument and so come back here; once is enough.
    if (processing_ || ended_)
        return;
    processing_ = true;
    for (int lines = 0;; ++lines) {
        if (socket_->state() != QAbstractSocket::ConnectedState)
            break;
        if (socket_->bytesToWrite() > kMostOutput) {
            if (!stall_.isActive())
                stall_.start();
            break;
        }
        if (inMessage_) {
            bool waiting = false;
            while (next_ < message_.units.size()) {
                const ScpiUnit& unit = message_.units[next_];
                std::string answer;
                if (instrument_.execute(unit, answer) == Instrument::Step::Waiting) {
                    waiting = true;
                    break;
                }
                if (!answer.empty()) {
                    if (!answers_.empty())
                        answers_ += ';';
                    answers_ += answer;
                }
                ++next_;
            }
            watchDeadline();
            if (waiting)
                break;
            if (message_.error != kNoError)
                instrument_.reportError(message_.error, message_.errorText);
            if (!answers_.empty()) {
                answers_ += '\n';
                socket_->write(answers_.data(), qint64(answers_.size()));
                answers_.clear();
                // Into the system's queue now, where a client that ends its sending still
                // gets it.
                socket_->flush();
            }
            inMessage_ = false;
        }
        if (lines >= kLinesPerTurn) {
            QTimer::singleShot(0, this, &ClientSession::process);
            break;
        }
        std::string line;
        if (!takeLine(line))
            break;
        message_ = ParseScpiMessage(line);
        next_ = 0;
        inMessage_ = true;
    }
    holdInput();
    processing_ = false;
}

void ClientSession::holdInput() {
    if (ended_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    // Qt closes the whole socket once it reads the end of the client's sending, and drops what
    // was still to be written. While something is owed (a waiting query, answers not yet in the
    // system's queue, lines still to run), Qt reads no further than what it holds, so a client
    // that sent its lines and ended its sending is answered first; the end is read later.
    const bool owed = inMessage_ || socket_->bytesToWrite() > 0 || input_.contains('\n');
    if (!owed) {
        socket_->setReadBufferSize(kReadBuffer);
        return;
    }
    if (socket_->bytesAvailable() == 0) {
        // A full read buffer is what stops Qt, so it must hold a byte: the last one taken, or
        // one that changes nothing (a line end between lines, a byte of a line being dropped).
        if (!input_.isEmpty()) {
            socket_->ungetChar(input_.back());
            input_.chop(1);
        } else {
            socket_->ungetChar(dropping_ ? ' ' : '\n');
        }
    }
    socket_->setReadBufferSize(socket_->bytesAvailable());
}
