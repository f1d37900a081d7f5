// The SCPI server's cost per query: the round trip of *IDN? and :MEAS:FREQ? against a trivial
// line server (a Qt program that answers every line at once), in turns on the loopback.
#include "Measure.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPatienceMs = 30000;
constexpr double kGoal = 1.2;

// The floor: each line answered with the same text, at once, by a process of its own.
int RunLineServer() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    socket->readLine();
                    socket->write("Varn,Trigger-Scope,0,0.0.0\n");
                }
            });
    });
    return QCoreApplication::exec();
}

// A blocking client that times one line and its answer.
class Client {
public:
    bool connect(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!socket_.waitForConnected(kPatienceMs))
            return false;
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return true;
    }
    // The answer, empty when none came.
    QByteArray query(const QByteArray& line) {
        socket_.write(line + '\n');
        socket_.flush();
        QDeadlineTimer deadline(kPatienceMs);
        while (!socket_.canReadLine() && !deadline.hasExpired())
            if (!socket_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        return socket_.canReadLine() ? socket_.readLine() : QByteArray();
    }

private:
    QTcpSocket socket_;
};

// The port a program says it serves on, in the line it prints first.
quint16 ServedPort(QProcess& process, const QRegularExpression& said) {
    QByteArray text;
    QDeadlineTimer deadline(kPatienceMs);
    QRegularExpressionMatch match;
    while (!(match = said.match(QString::fromLocal8Bit(text))).hasMatch() &&
           !deadline.hasExpired()) {
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        text += process.readAll();
    }
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times varn-scope-server's non-fetch queries against a trivial line server."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(
        QStringLiteral("repetitions"), QStringLiteral("Round trips of each query (default 2000)."),
        QStringLiteral("n"), QStringLiteral("2000"));
    const QCommandLineOption lineServer(QStringLiteral("line-server"),
                                        QStringLiteral("Be the trivial line server."));
    parser.addOptions({repetitions, lineServer});
    parser.process(application);
    if (parser.isSet(lineServer))
        return RunLineServer();
    const int rounds = std::max(1, parser.value(repetitions).toInt());

    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("com2"));
    QProcess sim;
    sim.start(QStringLiteral(VARN_SIM_EXECUTABLE), {QStringLiteral("--link"), link});
    if (!sim.waitForReadyRead(kPatienceMs))
        return PrintFailure(QStringLiteral("15. SCPI query"), QStringLiteral("no simulator"));
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VARN_SERVER_EXECUTABLE),
                 {QStringLiteral("--port"), link, QStringLiteral("--listen"),
                  QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")});
    const quint16 serverPort = ServedPort(
        server, QRegularExpression(QStringLiteral("serving on 127\\.0\\.0\\.1:(\\d+)\n")));
    QProcess floor;
    floor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--line-server")});
    const quint16 floorPort = ServedPort(floor, QRegularExpression(QStringLiteral("^(\\d+)\n")));
    Client scpi;
    Client line;
    if (!serverPort || !floorPort || !scpi.connect(serverPort) || !line.connect(floorPort))
        return PrintFailure(QStringLiteral("15. SCPI query"), QStringLiteral("no server"));
    // A block to measure, taken before anything is timed.
    if (scpi.query(":SING;*OPC?") != "1\n")
        return PrintFailure(QStringLiteral("15. SCPI query"), QStringLiteral("no block"));

    int status = 0;
    for (const QByteArray& query : {QByteArray("*IDN?"), QByteArray(":MEAS:FREQ?")}) {
        std::vector<double> ours;
        std::vector<double> floors;
        for (int i = 0; i < rounds; ++i) {
            // In turns, the order swapped every round.
            const auto timeOurs = [&] {
                ours.push_back(TimeOf([&] { scpi.query(query); }).count());
            };
            const auto timeFloor = [&] {
                floors.push_back(TimeOf([&] { line.query(query); }).count());
            };
            if (i % 2 == 0) {
                timeOurs();
                timeFloor();
            } else {
                timeFloor();
                timeOurs();
            }
        }
        const Spread server = Summarise(ours);
        const Spread plain = Summarise(floors);
        PrintDetail(
            QStringLiteral("%1: server %2").arg(QString::fromLatin1(query), Describe(server)));
        PrintDetail(
            QStringLiteral("%1: line server %2").arg(QString::fromLatin1(query), Describe(plain)));
        const double ratio = plain.median > 0 ? server.median / plain.median : 0;
        PrintResult(QStringLiteral("15. SCPI %1 round trip / trivial line server")
                        .arg(QString::fromLatin1(query)),
                    QStringLiteral("%1 (%2 vs %3 ms)")
                        .arg(Ratio(ratio), Ms(server.median), Ms(plain.median)),
                    QStringLiteral("<= %1").arg(kGoal), ratio <= kGoal);
        if (ratio <= 0)
            status = 1;
    }
    server.terminate();
    floor.kill();
    sim.terminate();
    server.waitForFinished(kPatienceMs);
    floor.waitForFinished(kPatienceMs);
    sim.waitForFinished(kPatienceMs);
    return status;
}
