// varn-scope-server against varn-scope-sim on a pseudo-terminal, driven by a Qt TCP client on
// the loopback address: the SCPI it speaks, the blocks it serves, how it bounds its clients
// and how it ends.
#include "Launch.h"
#include "SimLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Every wait of the test; long enough for a loaded machine, never a goal.
constexpr std::chrono::milliseconds kPatience = 30s;

// The whole fetches in the simulator's log once it shows one: a block is served as soon as
// its final 0 went out, perhaps before the device logged that byte.
QList<QByteArray> LoggedFetches(const QString& log) {
    QList<QByteArray> fetched;
    (void)QTest::qWaitFor(
        [&] {
            fetched = FetchedBlocks(log);
            return !fetched.isEmpty();
        },
        int(kPatience.count()));
    return fetched;
}

constexpr int kSampleCount = 501;

const QString kServer = QStringLiteral(VARN_SERVER_EXECUTABLE);
const QString kSimulator = QStringLiteral(VARN_SIM_EXECUTABLE);
const QByteArray kBusyLine = "-200,\"Execution error;another client is being served\"\n";

// A client on the loopback address that reads what it is sent with one generous timeout.
class Client {
public:
    explicit Client(quint16 port) { socket_.connectToHost(QStringLiteral("127.0.0.1"), port); }

    bool connected() { return socket_.waitForConnected(int(kPatience.count())); }
    QTcpSocket& socket() { return socket_; }

    void send(const QByteArray& line) {
        socket_.write(line);
        socket_.flush();
    }
    // Exactly `count` bytes; fewer when the server sent no more in time or closed.
    QByteArray read(qint64 count) {
        QDeadlineTimer deadline(kPatience);
        while (socket_.bytesAvailable() < count && !deadline.hasExpired())
            if (!socket_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        return socket_.read(count);
    }
    // One answer line, without its LF; empty when none came.
    QByteArray readLine() {
        QDeadlineTimer deadline(kPatience);
        while (!socket_.canReadLine() && !deadline.hasExpired())
            if (!socket_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                break;
        return socket_.canReadLine() ? socket_.readLine().chopped(1) : QByteArray();
    }
    QByteArray query(const QByteArray& line) {
        send(line + '\n');
        return readLine();
    }
    // Whether the server closed the connection, after reading what it sent.
    bool closedByServer() {
        QDeadlineTimer deadline(kPatience);
        while (socket_.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            socket_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
        return socket_.state() != QAbstractSocket::ConnectedState;
    }

private:
    QTcpSocket socket_;
};

} // namespace

class ServerTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;
    std::unique_ptr<QProcess> server_;
    quint16 port_ = 0;

    QString link() const { return dir_->filePath(QStringLiteral("com2")); }
    QString log() const { return dir_->filePath(QStringLiteral("bytes.log")); }

    void startSimulator() {
        sim_ = std::make_unique<QProcess>();
        StartProgram(*sim_, kSimulator,
                     {QStringLiteral("--link"), link(), QStringLiteral("--log"), log()});
        QVERIFY2(sim_->waitForReadyRead(int(kPatience.count())), "the simulator did not start");
    }

    // The server on the simulator, on a free port of 127.0.0.1.
    void startServer(const QStringList& arguments = {}) {
        server_ = std::make_unique<QProcess>();
        // Its notes are what it says; the port it serves on among them.
        server_->setReadChannel(QProcess::StandardError);
        StartProgram(*server_, kServer,
                     QStringList{QStringLiteral("--port"), link(), QStringLiteral("--listen"),
                                 QStringLiteral("127.0.0.1:0")} +
                         arguments);
        const QRegularExpression serving(QStringLiteral("serving on 127\\.0\\.0\\.1:(\\d+)\n"));
        QByteArray said;
        QDeadlineTimer deadline(kPatience);
        QRegularExpressionMatch match;
        while (!(match = serving.match(QString::fromLocal8Bit(said))).hasMatch() &&
               !deadline.hasExpired()) {
            server_->waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
            said += server_->readAllStandardError();
        }
        QVERIFY2(match.hasMatch(), said.constData());
        port_ = quint16(match.captured(1).toUInt());
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        startSimulator();
        startServer();
    }
    void cleanup() {
        for (auto* process : {server_.get(), sim_.get()})
            if (process) {
                process->terminate();
                process->waitForFinished(int(kPatience.count()));
            }
        server_.reset();
        sim_.reset();
        dir_.reset();
    }

    // The command line: its usage errors (2), a port that cannot be opened (1, with the
    // capture's diagnostic line), --help and --version (0).
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << QByteArray("Usage: varn-scope-server [options]");
        QTest::newRow("version") << QStringList{"--version"} << 0
                                 << QByteArray("varn-scope-server " VARN_VERSION "\n");
        QTest::newRow("address without a port")
            << QStringList{"--listen", "127.0.0.1"} << 2 << QByteArray("--listen needs");
        QTest::newRow("not an address")
            << QStringList{"--listen", "localhost:5025"} << 2 << QByteArray("--listen needs");
        QTest::newRow("port beyond 65535")
            << QStringList{"--listen", "127.0.0.1:65536"} << 2 << QByteArray("--listen needs");
        QTest::newRow("no time-out")
            << QStringList{"--timeout", "0"} << 2 << QByteArray("--timeout needs");
        QTest::newRow("an argument")
            << QStringList{"extra"} << 2 << QByteArray("Unexpected argument 'extra'");
        QTest::newRow("no such device")
            << QStringList{"--port", "/nonexistent/ttyUSB9", "--listen", "127.0.0.1:0"} << 1
            << QByteArray("varn-scope-server: COM2: cannot open /nonexistent/ttyUSB9: ");
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, said);
        QProcess process;
        StartProgram(process, kServer, arguments);
        QVERIFY(process.waitForFinished(int(kPatience.count())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), status);
        const QByteArray output =
            status == 0 ? process.readAllStandardOutput() : process.readAllStandardError();
        QVERIFY2(output.contains(said), output.constData());
    }

    // One line, its answer, and the first error it left in the queue.
    void commands_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("identity") << QByteArray("*IDN?")
                                  << QByteArray("Varn,Trigger-Scope,0," VARN_VERSION)
                                  << QByteArray("0");
        QTest::newRow("defaults after *RST")
            << QByteArray("*RST;:TRIG:SOUR?;SLOP?;LEV?;:ACQ:STAT?;COUN?;:WAV:FORM?;POIN?")
            << QByteArray("FREE;POS;2.560000E+00;STOP;0;BYTE;501") << QByteArray("0");
        QTest::newRow("long forms, any case")
            << QByteArray(":trigger:source b;:TRIGGER:SLOPE negative;:TrIg:SoUr?;:trig:slop?")
            << QByteArray("B;NEG") << QByteArray("0");
        QTest::newRow("level in volts")
            << QByteArray(":TRIG:LEV 2.5;LEV?") << QByteArray("2.500000E+00") << QByteArray("0");
        QTest::newRow("level with a unit")
            << QByteArray(":TRIG:LEV 2.5V;LEV?") << QByteArray("2.500000E+00") << QByteArray("0");
        QTest::newRow("level in millivolts")
            << QByteArray(":TRIG:LEV 2500mV;LEV?") << QByteArray("2.500000E+00") << QByteArray("0");
        QTest::newRow("level in NR3") << QByteArray(":TRIG:LEV 1.02E0 V;LEV?")
                                      << QByteArray("1.020000E+00") << QByteArray("0");
        QTest::newRow("level to the 0.02 V step")
            << QByteArray(":TRIG:LEV 1.011;LEV?") << QByteArray("1.020000E+00") << QByteArray("0");
        QTest::newRow("highest level")
            << QByteArray(":TRIG:LEV MAX;LEV?") << QByteArray("5.080000E+00") << QByteArray("0");
        QTest::newRow("level out of range")
            << QByteArray(":TRIG:LEV 5.1;LEV?") << QByteArray("2.560000E+00") << QByteArray("-222");
        QTest::newRow("level of 0 V")
            << QByteArray(":TRIG:LEV 0;LEV?") << QByteArray("2.560000E+00") << QByteArray("-222");
        QTest::newRow("level with a wrong unit")
            << QByteArray(":TRIG:LEV 2.5A;LEV?") << QByteArray("2.560000E+00")
            << QByteArray("-131");
        QTest::newRow("level not a number") << QByteArray(":TRIG:LEV high;LEV?")
                                            << QByteArray("2.560000E+00") << QByteArray("-104");
        QTest::newRow("unknown source")
            << QByteArray(":TRIG:SOUR C;SOUR?") << QByteArray("FREE") << QByteArray("-224");
        QTest::newRow("undefined header")
            << QByteArray(":TRIG:FOO 1;:TRIG:SOUR?") << QByteArray("FREE") << QByteArray("-113");
        QTest::newRow("a relative header that is not there")
            << QByteArray(":TRIG:SOUR?;ACQ:STAT?") << QByteArray("FREE") << QByteArray("-113");
        QTest::newRow("argument of a query")
            << QByteArray("*IDN? 1") << QByteArray() << QByteArray("-108");
        QTest::newRow("missing argument")
            << QByteArray(":TRIG:SOUR;SOUR?") << QByteArray("FREE") << QByteArray("-109");
        QTest::newRow("malformed header")
            << QByteArray("::TRIG:SOUR?") << QByteArray() << QByteArray("-101");
        QTest::newRow("event status enable")
            << QByteArray("*ESE 36;*ESE?") << QByteArray("36") << QByteArray("0");
        QTest::newRow("register out of range")
            << QByteArray("*SRE 256;*SRE?") << QByteArray("0") << QByteArray("-222");
        QTest::newRow("self-test") << QByteArray("*TST?") << QByteArray("0") << QByteArray("0");
        QTest::newRow("preamble") << QByteArray(":WAV:PRE?")
                                  << QByteArray("BYTE,501,2.000000E-04,0.000000E+00,"
                                                "2.000000E-02,0.000000E+00")
                                  << QByteArray("0");
        QTest::newRow("no block since *RST")
            << QByteArray("*RST;:WAV:DATA?;*OPC?") << QByteArray("1") << QByteArray("-230");
        QTest::newRow("error queue in the long form")
            << QByteArray(":TRIG:LEV 9;:SYSTem:ERRor:NEXT?;:SYST:ERR?")
            << QByteArray("-222,\"Data out of range;the level is 0.02 V to 5.08 V, in steps of "
                          "0.02 V\";0,\"No error\"")
            << QByteArray("0");
        QTest::newRow("CR LF") << QByteArray(":WAV:POIN?\r") << QByteArray("501")
                               << QByteArray("0");
    }
    void commands() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, error);
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query("*RST;*CLS;*OPC?"), QByteArray("1"));
        // *OPC? on a line of its own, which a malformed line cannot take down with it.
        client.send(line + "\n*OPC?\n");
        if (!answer.isEmpty())
            QCOMPARE(client.readLine(), answer);
        QCOMPARE(client.readLine(), QByteArray("1"));
        const QByteArray first = client.query(":SYST:ERR?");
        QVERIFY2(first.startsWith(error + ','), first.constData());
        if (error != "0")
            QCOMPARE(client.query("*ESR?") != "0", true);
    }

    // :SING;*OPC? answers once the block is in, and :WAV:DATA? is that block, as the device
    // sent it; in ASCii the same in volts.
    void singleBlock() {
        Client client(port_);
        QVERIFY(client.connected());
        client.send(":SING;*OPC?;:WAV:DATA?\n");
        QCOMPARE(client.read(7), QByteArray("1;#3501"));
        const QByteArray samples = client.read(kSampleCount);
        QCOMPARE(client.read(1), QByteArray("\n"));
        const QList<QByteArray> fetched = LoggedFetches(log());
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(samples, fetched.first());
        QCOMPARE(client.query(":ACQ:STAT?;COUN?"), QByteArray("DONE;1"));

        const QList<QByteArray> volts = client.query(":WAV:FORM ASC;DATA?").split(',');
        QCOMPARE(volts.size(), kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QCOMPARE(volts[i],
                     QByteArray::number(quint8(samples[i]) / 50) + '.' +
                         QByteArray::number(quint8(samples[i]) % 50 * 2).rightJustified(2, '0'));
    }

    // :RUN arms again after every block; *OPC? waits for the next one each time.
    void runs() {
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":RUN;*OPC?;*OPC?;:ACQ:STAT?"), QByteArray("1;1;ARMED"));
        QVERIFY(client.query(":ACQ:COUN?").toInt() >= 2);
        QCOMPARE(client.query(":STOP;:ACQ:STAT?"), QByteArray("STOP"));
    }

    // A trigger that never comes: *OPC? answers at the time-out, and the queue says why.
    void opcTimesOut() {
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        startServer({QStringLiteral("--timeout"), QStringLiteral("1")});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":TRIG:SOUR A;SLOP POS;LEV MAX;:SING;*OPC?;:ACQ:STAT?"),
                 QByteArray("1;ARMED"));
        const QByteArray error = client.query(":SYST:ERR?");
        QVERIFY2(error.startsWith("-300,\"Device-specific error;no block within 1 s"),
                 error.constData());
        QCOMPARE(client.query(":STOP;:ACQ:STAT?;:SYST:ERR?"), QByteArray("STOP;0,\"No error\""));
    }

    // A trigger changed while running: a block armed before the change, fetched or on its way
    // then, is not the one *OPC? waits for. The change comes at a few points of the device's
    // cycle, so that one of them falls within a fetch.
    void runThenTriggerThatNeverComes() {
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        startServer({QStringLiteral("--timeout"), QStringLiteral("1")});
        Client client(port_);
        QVERIFY(client.connected());
        for (const int pause : {0, 40, 80, 120, 160}) {
            QCOMPARE(client.query(":TRIG:SOUR FREE;:RUN;*OPC?"), QByteArray("1"));
            QTest::qWait(pause);
            const QByteArray answer = client.query(":TRIG:SOUR A;SLOP POS;LEV MAX;*OPC?;"
                                                   ":SYST:ERR?");
            QVERIFY2(answer.startsWith("1;-300,\"Device-specific error;no block within 1 s"),
                     answer.constData());
        }
        QCOMPARE(client.query(":STOP;:SYST:ERR?"), QByteArray("0,\"No error\""));
    }

    // One client at a time: another is told so and closed, and is served once the first left.
    void oneClientAtATime() {
        auto first = std::make_unique<Client>(port_);
        QVERIFY(first->connected());
        QCOMPARE(first->query("*IDN?").left(4), QByteArray("Varn"));
        Client second(port_);
        QVERIFY(second.connected());
        second.send("*IDN?\n");
        QCOMPARE(second.readLine() + '\n', kBusyLine);
        QVERIFY(second.closedByServer());
        QCOMPARE(first->query("*OPC?"), QByteArray("1"));
        first.reset();
        QVERIFY(QTest::qWaitFor(
            [this] {
                Client third(port_);
                return third.connected() && third.query("*IDN?").startsWith("Varn");
            },
            int(kPatience.count())));
    }

    // A line beyond the bound is dropped whole with -363; the lines after it are served.
    void overlongLine_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("just over 4 KiB") << 4097;
        QTest::newRow("1 MiB") << 1024 * 1024;
    }
    void overlongLine() {
        QFETCH(int, length);
        Client client(port_);
        QVERIFY(client.connected());
        client.send(":TRIG:SOUR A;" + QByteArray(length, 'x') + ";*IDN?\n*OPC?\n");
        QCOMPARE(client.readLine(), QByteArray("1"));
        QVERIFY(client.query(":SYST:ERR?").startsWith("-363,"));
        QCOMPARE(client.query(":TRIG:SOUR?;:SYST:ERR?"), QByteArray("FREE;0,\"No error\""));
    }

    // A client that goes away in the middle of a block leaves a server that serves the next.
    void disconnectInTheMiddle() {
        {
            Client client(port_);
            QVERIFY(client.connected());
            client.send(":SING;*OPC?;:WAV:DATA?\n");
            QCOMPARE(client.read(20).left(7), QByteArray("1;#3501"));
            client.socket().abort();
        }
        QVERIFY(QTest::qWaitFor(
            [this] {
                Client next(port_);
                return next.connected() && next.query(":SING;*OPC?;:ACQ:COUN?") == "1;2";
            },
            int(kPatience.count())));
    }

    // A client that sends queries and never reads their answers is bounded: its input is no
    // longer read, it is disconnected once its answers stay unread, and the next is served;
    // meanwhile the device is served as ever.
    void clientThatStopsReading() {
        Client stalled(port_);
        QVERIFY(stalled.connected());
        QCOMPARE(stalled.query(":RUN;*OPC?"), QByteArray("1"));
        // Qt reads no more than this for it, so the answers stay in the system's queues.
        stalled.socket().setReadBufferSize(1024);
        const QByteArray flood = QByteArray(":WAV:DATA?\n").repeated(20000);
        QDeadlineTimer deadline(kPatience * 2);
        bool turnedAway = false;
        while (!deadline.hasExpired()) {
            if (stalled.socket().state() == QAbstractSocket::ConnectedState &&
                stalled.socket().bytesToWrite() < flood.size())
                stalled.socket().write(flood);
            stalled.socket().waitForBytesWritten(100);
            Client next(port_);
            if (!next.connected())
                continue;
            const QByteArray answer = next.query(":ACQ:COUN?");
            if (answer + '\n' == kBusyLine) {
                turnedAway = true;
                continue;
            }
            QVERIFY2(turnedAway, "the stalled client was never served alone");
            // The device went on meanwhile: blocks were fetched while the client stalled.
            const int before = answer.toInt();
            QVERIFY2(before >= 1, answer.constData());
            QCOMPARE(next.query("*OPC?"), QByteArray("1"));
            QVERIFY(next.query(":ACQ:COUN?").toInt() > before);
            return;
        }
        QFAIL("the stalled client was never sent away");
    }

    // A device that hangs up in the middle of a fetch and comes back: the broken block is never
    // served, the queue says what happened, and the armed block comes from the device that
    // came back, opened again by the library's rules.
    void lostPort() {
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        sim_->terminate();
        QVERIFY(sim_->waitForFinished(int(kPatience.count())));
        QFile::remove(log());
        sim_ = std::make_unique<QProcess>();
        StartProgram(*sim_, kSimulator,
                     {QStringLiteral("--link"), link(), QStringLiteral("--log"), log(),
                      QStringLiteral("--fault"), QStringLiteral("hangup-after=200"),
                      QStringLiteral("--replug-after"), QStringLiteral("200")});
        QVERIFY2(sim_->waitForReadyRead(int(kPatience.count())), "the simulator did not start");
        startServer({QStringLiteral("--timeout"), QStringLiteral("20")});

        Client client(port_);
        QVERIFY(client.connected());
        client.send(":SING;*OPC?;:ACQ:COUN?;:WAV:DATA?\n");
        QCOMPARE(client.read(9), QByteArray("1;1;#3501"));
        const QByteArray samples = client.read(kSampleCount);
        QCOMPARE(client.read(1), QByteArray("\n"));
        const QList<QByteArray> fetched = LoggedFetches(log());
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(samples, fetched.first());
        QList<QByteArray> codes;
        for (QByteArray error = client.query(":SYST:ERR?"); !error.startsWith("0,");
             error = client.query(":SYST:ERR?"))
            codes << error.left(error.indexOf(','));
        QVERIFY2(codes.contains("-241") && codes.contains("-231"), codes.join(' ').constData());
        QCOMPARE(client.query("*TST?"), QByteArray("0"));
    }

    // SIGTERM in the middle of a fetch: the fetch ends with the final 0, so the device is
    // idle, the port is given back, and the server ends by that signal.
    void endsIdleOnSigterm() {
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":RUN;*OPC?"), QByteArray("1"));
        QVERIFY(
            QTest::qWaitFor([this] { return FetchUnderWay(log()) > 100; }, int(kPatience.count())));
        ::kill(pid_t(server_->processId()), SIGTERM);
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        QCOMPARE(server_->exitStatus(), QProcess::CrashExit);
        QCOMPARE(FetchUnderWay(log()), 0);
        QVERIFY(LogLines(log()).last().startsWith("rx 0"));
        QVERIFY(client.closedByServer());
        // The port is free again: a second server opens it.
        startServer();
        Client again(port_);
        QVERIFY(again.connected());
        QCOMPARE(again.query("*TST?"), QByteArray("0"));
    }
};

QTEST_GUILESS_MAIN(ServerTest)
#include "ServerTest.moc"
