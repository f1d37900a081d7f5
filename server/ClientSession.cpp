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
    connect(socket_, &QTcpSocket::readyRead, this, &ClientSession::process);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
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

void ClientSession::end(const QString& why) {
    if (ended_)
        return;
    ended_ = true;
    if (inMessage_ || !answers_.empty() || socket_->bytesToWrite() > 0)
        instrument_.reportError(kQueryInterrupted, "the client went away before its answer");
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
            line = taken.toStdString();
            return true;
        }
        if (dropping_) {
            input_.clear();
        } else if (input_.size() > kLongestLine) {
            instrument_.reportError(kInputBufferOverrun, "a line longer than " +
                                                             std::to_string(kLongestLine) +
                                                             " bytes was dropped");
            input_.clear();
            dropping_ = true;
        }
        if (socket_->bytesAvailable() == 0)
            return false;
        input_ += socket_->read(std::min(kReadChunk, kLongestLine + 1 - input_.size() + 1));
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
    processing_ = false;
}
