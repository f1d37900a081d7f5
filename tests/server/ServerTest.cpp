// varn-scope-server against varn-scope-sim on a pseudo-terminal, driven by a Qt TCP client on
// the loopback address: the SCPI it speaks, the blocks it serves, how it bounds its clients
// and how it ends.
#include "Launch.h"
#include "SimLog.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Every wait of the test; long enough for a loaded machine, never a goal.
constexpr std::chrono::milliseconds kPatience = 30s;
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

    void startSimulator(const QStringList& arguments = {}) {
        sim_ = std::make_unique<QProcess>();
        StartProgram(*sim_, kSimulator,
                     QStringList{QStringLiteral("--link"), link(), QStringLiteral("--log"), log()} +
                         arguments);
        QVERIFY2(sim_->waitForReadyRead(int(kPatience.count())), "the simulator did not start");
    }

    // A simulator and a server started afresh with these arguments, and an empty byte log.
    void restart(const QStringList& simulatorArguments, const QStringList& serverArguments) {
        for (auto* process : {server_.get(), sim_.get()}) {
            process->terminate();
            QVERIFY(process->waitForFinished(int(kPatience.count())));
        }
        QFile::remove(log());
        startSimulator(simulatorArguments);
        startServer(serverArguments);
    }

    // The blocks the simulator's log shows fetched, once it shows at least `count`: the log is
    // written by another process, which may not have got to it when the client has its answer.
    QList<QByteArray> fetchedBlocks(qsizetype count) {
        QList<QByteArray> fetched;
        // Compared by the caller, which says what it found.
        (void)QTest::qWaitFor([&] { return (fetched = FetchedBlocks(log())).size() >= count; },
                              int(kPatience.count()));
        return fetched;
    }

    // The codes in the error queue, read until it is empty.
    static QList<QByteArray> errorCodes(Client& client) {
        QList<QByteArray> codes;
        for (QByteArray error = client.query(":SYST:ERR?");
             !error.isEmpty() && !error.startsWith("0,"); error = client.query(":SYST:ERR?"))
            codes << error.left(error.indexOf(','));
        return codes;
    }

    // The same, less the fetches that broke off and were taken again: a fetch of a machine
    // loaded enough can, and no block is served of it.
    static QList<QByteArray> errorCodesBeyondBrokenFetches(Client& client) {
        QList<QByteArray> codes = errorCodes(client);
        codes.removeAll("-231");
        return codes;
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
        // A value from outside keeps to its line and steers no terminal.
        QTest::newRow("a value's control characters")
            << QStringList{"--listen", "\x1b[31m:1\n"} << 2
            << QByteArray("not '\\x1b[31m:1\\n'.\nTry");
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

    // A TCP address in use is found before the port is opened: the device is sent nothing.
    void addressInUse() {
        const auto startups = [this] {
            const QList<QByteArray> lines = LogLines(log());
            qsizetype count = 0;
            for (qsizetype i = 0; i + 1 < lines.size(); ++i)
                count += lines[i] == "rx 65" && lines[i + 1] == "rx 128";
            return count;
        };
        QVERIFY(QTest::qWaitFor([&] { return startups() == 1; }, int(kPatience.count())));
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        QProcess refused;
        StartProgram(refused, kServer,
                     {QStringLiteral("--port"), link(), QStringLiteral("--listen"),
                      QStringLiteral("127.0.0.1:%1").arg(taken.serverPort())});
        QVERIFY(refused.waitForFinished(int(kPatience.count())));
        QCOMPARE(refused.exitCode(), 1);
        QVERIFY(refused.readAllStandardError().contains("cannot listen on 127.0.0.1:"));
        // The next server's block is logged after anything the refused one sent.
        startServer();
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":SING;*OPC?"), QByteArray("1"));
        QCOMPARE(fetchedBlocks(1).size(), 1);
        QCOMPARE(startups(), 2);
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
                                  << QByteArray("0,0,501,1,2.000000E-04,0.000000E+00,0,"
                                                "2.000000E-02,0.000000E+00,0")
                                  << QByteArray("0");
        QTest::newRow("preamble in WORD")
            << QByteArray(":WAV:FORM WORD;FORM?;PRE?")
            << QByteArray("WORD;1,0,501,1,2.000000E-04,0.000000E+00,0,2.000000E-02,0.000000E+00,0")
            << QByteArray("0");
        QTest::newRow("preamble in ASCii")
            << QByteArray(":WAV:FORM ASCII;FORM?;PRE?")
            << QByteArray("ASC;4,0,501,1,2.000000E-04,0.000000E+00,0,2.000000E-02,0.000000E+00,0")
            << QByteArray("0");
        QTest::newRow("waveform scale")
            << QByteArray(":WAV:XINC?;XOR?;XREF?;:WAVeform:YINCrement?;YORigin?;YREFerence?")
            << QByteArray("2.000000E-04;0.000000E+00;0;2.000000E-02;0.000000E+00;0")
            << QByteArray("0");
        QTest::newRow("waveform source") << QByteArray(":WAV:SOUR CHANnel1;SOUR?;SOUR chan;SOUR?")
                                         << QByteArray("CHAN1;CHAN1") << QByteArray("0");
        QTest::newRow("waveform source not there")
            << QByteArray(":WAV:SOUR CHAN2;SOUR?") << QByteArray("CHAN1") << QByteArray("-224");
        QTest::newRow("sweep") << QByteArray("*RST;:TRIG:SWE?;SWE AUTO;SWE?;SWEep NORMal;SWE?")
                               << QByteArray("NORM;AUTO;NORM") << QByteArray("0");
        QTest::newRow("a trigger with nothing armed")
            << QByteArray("*TRG") << QByteArray() << QByteArray("-211");
        QTest::newRow("a forced trigger with nothing armed")
            << QByteArray(":TRIG:FORC") << QByteArray() << QByteArray("-211");
        QTest::newRow("trigger status stopped")
            << QByteArray(":TRIG:STAT?") << QByteArray("STOP") << QByteArray("0");
        QTest::newRow("measurement of a source not there")
            << QByteArray(":MEAS:VPP? CHAN2") << QByteArray() << QByteArray("-224");
        QTest::newRow("measurement of two sources")
            << QByteArray(":MEAS:VPP? CHAN1,CHAN1") << QByteArray() << QByteArray("-108");
        QTest::newRow("no block since *RST")
            << QByteArray("*RST;:WAV:DATA?;*OPC?") << QByteArray("1") << QByteArray("-230");
        QTest::newRow("error queue in the long form")
            << QByteArray(":TRIG:LEV 9;:SYSTem:ERRor:NEXT?;:SYST:ERR?")
            << QByteArray("-222,\"Data out of range;the level is 0.02 V to 5.08 V, in steps of "
                          "0.02 V\";0,\"No error\"")
            << QByteArray("0");
        QTest::newRow("CR LF") << QByteArray(":WAV:POIN?\r") << QByteArray("501")
                               << QByteArray("0");
        QTest::newRow("SCPI version")
            << QByteArray(":SYSTem:VERSion?") << QByteArray("1999.0") << QByteArray("0");
        QTest::newRow("options") << QByteArray("*OPT?") << QByteArray("0") << QByteArray("0");
        QTest::newRow("error count") << QByteArray(":TRIG:FOO;:TRIG:LEV 9;:SYST:ERR:COUN?")
                                     << QByteArray("2") << QByteArray("-113");
        QTest::newRow("all errors")
            << QByteArray(":TRIG:FOO;:TRIG:LEV 9;:SYST:ERR:ALL?;:SYST:ERR:COUN?")
            << QByteArray("-113,\"Undefined header;TRIG:FOO\",-222,\"Data out of range;the level "
                          "is 0.02 V to 5.08 V, in steps of 0.02 V\";0")
            << QByteArray("0");
        QTest::newRow("all errors of none")
            << QByteArray(":SYST:ERR:ALL?") << QByteArray("0,\"No error\"") << QByteArray("0");
        QTest::newRow("level limits asked")
            << QByteArray(":TRIG:LEV? MIN;LEV? MAXimum;LEV? def")
            << QByteArray("2.000000E-02;5.080000E+00;2.560000E+00") << QByteArray("0");
        QTest::newRow("level to its default") << QByteArray(":TRIG:LEV 1;LEV DEF;LEV?")
                                              << QByteArray("2.560000E+00") << QByteArray("0");
        QTest::newRow("level asked for a number")
            << QByteArray(":TRIG:LEV? 2") << QByteArray() << QByteArray("-224");
        QTest::newRow("white space before the exponent")
            << QByteArray(":TRIG:LEV 2.5 E0;LEV?") << QByteArray("2.500000E+00") << QByteArray("0");
        QTest::newRow("white space before the exponent and a unit")
            << QByteArray(":TRIG:LEV 25 e-1 V;LEV?") << QByteArray("2.500000E+00")
            << QByteArray("0");
        QTest::newRow("a suffix where none is taken")
            << QByteArray("*ESE 0.036K;*ESE?") << QByteArray("0") << QByteArray("-138");
        QTest::newRow("event status enable to its limits")
            << QByteArray("*ESE MAX;*ESE?;*ESE DEF;*ESE?") << QByteArray("255;0")
            << QByteArray("0");
        QTest::newRow("status enables")
            << QByteArray(":STAT:OPER:ENAB 48;ENAB?;:STATus:QUEStionable:ENABle 512;ENAB?")
            << QByteArray("48;512") << QByteArray("0");
        QTest::newRow("status enable at its top")
            << QByteArray(":STAT:OPER:ENAB MAX;ENAB?") << QByteArray("32767") << QByteArray("0");
        QTest::newRow("status enable beyond its top")
            << QByteArray(":STAT:QUES:ENAB 32768;ENAB?") << QByteArray("0") << QByteArray("-222");
        QTest::newRow("status preset")
            << QByteArray(":STAT:OPER:ENAB 48;:STAT:QUES:ENAB 512;:STAT:PRES;:STAT:OPER:ENAB?;"
                          ":STAT:QUES:ENAB?")
            << QByteArray("0;0") << QByteArray("0");
        QTest::newRow("averaging and spectrum defaults after *RST")
            << QByteArray("*RST;:AVER?;:AVER:COUN?;:CALC:FFT:WIND?;SPAC?;POIN?")
            << QByteArray("0;16;HANN;1.000000E+01;251") << QByteArray("0");
        QTest::newRow("averaging in its long and short forms")
            << QByteArray(":SENSe:AVERage:STATe ON;:SENS:AVER?;:AVER:STAT OFF;:AVERAGE?;"
                          ":sense:average 1;:AVER:STAT?")
            << QByteArray("1;0;1") << QByteArray("0");
        QTest::newRow("averaging by a number")
            << QByteArray(":AVER 0.2;AVER?;AVER 7;AVER?") << QByteArray("0;1") << QByteArray("0");
        QTest::newRow("averaging neither on nor off")
            << QByteArray(":AVER MAYBE;AVER?") << QByteArray("0") << QByteArray("-104");
        QTest::newRow("average count")
            << QByteArray(":AVER:COUN 64;COUN?;:SENS:AVER:COUN 3.6;COUN?") << QByteArray("64;4")
            << QByteArray("0");
        QTest::newRow("average count limits asked")
            << QByteArray(":AVER:COUN? MIN;COUN? MAX;COUN? DEF;COUN MAX;COUN?")
            << QByteArray("2;256;16;256") << QByteArray("0");
        QTest::newRow("average count beyond its top")
            << QByteArray(":AVER:COUN 257;COUN?") << QByteArray("16") << QByteArray("-222");
        QTest::newRow("average count of one")
            << QByteArray(":AVER:COUN 1;COUN?") << QByteArray("16") << QByteArray("-222");
        QTest::newRow("preamble of the average to come in WORD")
            << QByteArray(":AVER ON;:AVER:COUN 64;:WAV:FORM WORD;PRE?;YINC?")
            << QByteArray("1,2,501,64,2.000000E-04,0.000000E+00,0,7.812500E-05,0.000000E+00,0;"
                          "7.812500E-05")
            << QByteArray("0");
        QTest::newRow("preamble of the average to come in BYTE")
            << QByteArray(":AVER ON;:WAV:PRE?")
            << QByteArray("0,2,501,16,2.000000E-04,0.000000E+00,0,2.000000E-02,0.000000E+00,0")
            << QByteArray("0");
        QTest::newRow("spectrum window")
            << QByteArray(":CALC:FFT:WIND FLAT;WIND?;WIND RECTANGULAR;WIND?;WIND hanning;WIND?")
            << QByteArray("FLAT;RECT;HANN") << QByteArray("0");
        QTest::newRow("spectrum window not there") << QByteArray(":CALC:FFT:WIND BLACkman;WIND?")
                                                   << QByteArray("HANN") << QByteArray("-224");
        QTest::newRow("no spectrum since *RST")
            << QByteArray("*RST;:CALC:FFT:DATA?;*OPC?") << QByteArray("1") << QByteArray("-230");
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

    // Errors quote what the client sent, and the bytes beyond ASCII in it come back as spaces,
    // as control characters do: clients decode the answer as ASCII.
    void errorTextIsAscii_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("in an argument") << QByteArray(":TRIG:SOUR \xc3\xa9\x01\xff")
                                        << QByteArray("-224,\"Illegal parameter value;    \"");
        QTest::newRow("in a header") << QByteArray(":TRIG:\xc3\xa9?")
                                     << QByteArray("-101,\"Invalid character;the header ':TRIG:  ' "
                                                   "is malformed\"");
    }
    void errorTextIsAscii() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, error);
        Client client(port_);
        QVERIFY(client.connected());
        client.send(line + '\n');
        QCOMPARE(client.query(":SYST:ERR?"), error);
    }

    // The status registers: the power-on bit once the server started, OPERation's "waiting for
    // trigger" and "measuring" as the arm goes, summarised in the status byte.
    void statusRegisters() {
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query("*ESR?;*ESR?"), QByteArray("128;0"));
        QCOMPARE(client.query(":SING;*OPC?;:STAT:OPER?;:STAT:OPER?;:STAT:OPER:COND?"),
                 QByteArray("1;48;0;0"));
        QCOMPARE(client.query(":STAT:OPER:ENAB 32;*SRE 128;:TRIG:SOUR A;SLOP POS;LEV MAX;:SING;"
                              ":STAT:OPER:COND?;*STB?;:TRIG:STAT?"),
                 QByteArray("32;192;ARMED"));
        QCOMPARE(client.query(":STOP;:STAT:OPER:COND?;*STB?;:STAT:OPER:EVEN?;*STB?"),
                 QByteArray("0;192;32;0"));
        QCOMPARE(client.query(":STAT:QUES:COND?;:STAT:QUES?"), QByteArray("0;0"));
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
        const QList<QByteArray> fetched = fetchedBlocks(1);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(samples, fetched.first());
        QCOMPARE(client.query(":ACQ:STAT?;COUN?"), QByteArray("DONE;1"));

        // In WORD, each code in the low byte of 16 bits, the high byte first.
        client.send(":WAV:FORM WORD;DATA?\n");
        QCOMPARE(client.read(6), QByteArray("#41002"));
        const QByteArray words = client.read(2 * kSampleCount);
        QCOMPARE(client.read(1), QByteArray("\n"));
        QCOMPARE(words.size(), 2 * kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QCOMPARE(words.mid(2 * i, 2), '\0' + samples.mid(i, 1));
        // A measurement of the one channel, named or not.
        const QByteArray highest = client.query(":MEAS:VMAX?");
        QCOMPARE(client.query(":MEAS:VMAX? CHAN1;:MEAS:VMAX? CHANnel1"), highest + ';' + highest);

        const QList<QByteArray> volts = client.query(":WAV:FORM ASC;DATA?").split(',');
        QCOMPARE(volts.size(), kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QCOMPARE(volts[i],
                     QByteArray::number(quint8(samples[i]) / 50) + '.' +
                         QByteArray::number(quint8(samples[i]) % 50 * 2).rightJustified(2, '0'));
    }

    // With averaging on, :SING takes COUNt fetches, each armed as a block, and no more; the
    // block served is their average, its fractions in WORD and ASCii, rounded in BYTE.
    void averagedBlock_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("two") << 2;
        QTest::newRow("three, no power of two") << 3;
        QTest::newRow("sixteen") << 16;
    }
    void averagedBlock() {
        QFETCH(int, count);
        restart({QStringLiteral("--a-noise"), QStringLiteral("6")}, {});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":AVER:COUN " + QByteArray::number(count) +
                              ";:AVER ON;:SING;*OPC?;:ACQ:STAT?;COUN?"),
                 QByteArray("1;DONE;1"));
        const QList<QByteArray> fetched = fetchedBlocks(count);
        QCOMPARE(fetched.size(), count);
        std::vector<double> mean(kSampleCount);
        for (const QByteArray& block : fetched)
            for (int i = 0; i < kSampleCount; ++i)
                mean[std::size_t(i)] += double(quint8(block[i])) / count;

        client.send(":WAV:FORM WORD;DATA?\n");
        QCOMPARE(client.read(6), QByteArray("#41002"));
        const QByteArray words = client.read(2 * kSampleCount);
        QCOMPARE(client.read(1), QByteArray("\n"));
        QCOMPARE(words.size(), 2 * kSampleCount);
        int fractions = 0;
        for (int i = 0; i < kSampleCount; ++i) {
            const int word = quint8(words[2 * i]) << 8 | quint8(words[2 * i + 1]);
            QCOMPARE(word, int(std::lround(mean[std::size_t(i)] * 256)));
            fractions += word % 256 != 0 ? 1 : 0;
        }
        // The noise leaves most samples between codes.
        QVERIFY2(fractions > kSampleCount / 4, qPrintable(QString::number(fractions)));
        QCOMPARE(client.query(":WAV:PRE?"),
                 "1,2,501," + QByteArray::number(count) +
                     ",2.000000E-04,0.000000E+00,0,7.812500E-05,0.000000E+00,0");

        const QList<QByteArray> volts = client.query(":WAV:FORM ASC;DATA?").split(',');
        QCOMPARE(volts.size(), kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QVERIFY2(std::abs(volts[i].toDouble() - mean[std::size_t(i)] / 50) < 1e-9,
                     volts[i].constData());

        client.send(":WAV:FORM BYTE;DATA?\n");
        QCOMPARE(client.read(5), QByteArray("#3501"));
        const QByteArray codes = client.read(kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QCOMPARE(int(quint8(codes[i])), int(std::lround(mean[std::size_t(i)])));
        QCOMPARE(client.read(1), QByteArray("\n"));

        // The measurements are of the fractional block, below one code.
        const double highest = *std::max_element(mean.cbegin(), mean.cend()) / 50;
        const double measured = client.query(":MEAS:VMAX?").toDouble();
        QVERIFY2(std::abs(measured - highest) < 1e-6,
                 qPrintable(QString::number(measured) + " against " + QString::number(highest)));
        QCOMPARE(errorCodesBeyondBrokenFetches(client), QList<QByteArray>{});
    }

    // :RUN with averaging: each block of fetches of its own, *OPC? waiting for a whole one.
    void averagedRun() {
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":AVER:COUN 2;:AVER ON;:RUN;*OPC?;*OPC?;:ACQ:STAT?"),
                 QByteArray("1;1;ARMED"));
        QCOMPARE(client.query(":STOP;:ACQ:STAT?"), QByteArray("STOP"));
        const qsizetype blocks = client.query(":ACQ:COUN?").toLongLong();
        QVERIFY(blocks >= 2);
        QVERIFY(fetchedBlocks(2 * blocks).size() >= 2 * blocks);
        QCOMPARE(errorCodesBeyondBrokenFetches(client), QList<QByteArray>{});
    }

    // The time-out is of the whole averaged arm: its clock is not started again by each fetch.
    void averageTimesOut() {
        restart({}, {QStringLiteral("--timeout"), QStringLiteral("1")});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":AVER:COUN MAX;:AVER ON;:SING;*OPC?;:ACQ:STAT?;COUN?"),
                 QByteArray("1;ARMED;0"));
        const QByteArray error = client.query(":SYST:ERR?");
        QVERIFY2(error.startsWith("-300,\"Device-specific error;no block within 1 s"),
                 error.constData());
        QVERIFY(fetchedBlocks(2).size() >= 2);
        QCOMPARE(client.query(":STOP;:WAV:DATA?;*OPC?"), QByteArray("1"));
        QCOMPARE(errorCodesBeyondBrokenFetches(client), QList<QByteArray>{"-230"});
    }

    // The spectrum of the last block, averaged or not: 251 float32 levels in dBV, least
    // significant byte first, 10 Hz apart, peaking at the simulator's 100 Hz, 2 V peak sine
    // (+3.01 dBV), whatever the window.
    void spectrum_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::newRow("Hann") << QByteArray(":CALC:FFT:WIND HANN");
        QTest::newRow("flat top") << QByteArray(":CALC:FFT:WIND FLAT");
        QTest::newRow("rectangular") << QByteArray(":CALC:FFT:WIND RECT");
        // On the trigger, so that the fetches are in phase.
        QTest::newRow("of an average")
            << QByteArray(":TRIG:SOUR A;SLOP POS;LEV 2.5;:AVER:COUN 4;:AVER ON");
    }
    void spectrum() {
        QFETCH(QByteArray, setup);
        // Far from 0 Hz, where the block's mean spreads over the bins of a window's main lobe.
        restart({QStringLiteral("--a-freq"), QStringLiteral("100")}, {});
        Client client(port_);
        QVERIFY(client.connected());
        client.send(setup + ";:SING;*OPC?;:CALC:FFT:DATA?\n");
        QCOMPARE(client.read(8), QByteArray("1;#41004"));
        const QByteArray levels = client.read(1004);
        QCOMPARE(client.read(1), QByteArray("\n"));
        QCOMPARE(levels.size(), 1004);
        std::vector<float> dbv(251);
        for (std::size_t bin = 0; bin < dbv.size(); ++bin) {
            quint32 bits = 0;
            for (int byte = 3; byte >= 0; --byte)
                bits = bits << 8 | quint8(levels[qsizetype(4 * bin) + byte]);
            dbv[bin] = std::bit_cast<float>(bits);
        }
        const auto peak = std::max_element(dbv.cbegin() + 6, dbv.cend());
        QCOMPARE(peak - dbv.cbegin(), 10);
        QVERIFY2(std::abs(*peak - 3.01f) < 0.2f, qPrintable(QString::number(*peak)));
        QCOMPARE(client.query(":CALC:FFT:SPAC?"), QByteArray("1.000000E+01"));
        // The figures read from the same block.
        const double fundamental = client.query(":MEAS:FUND?").toDouble();
        QVERIFY2(std::abs(fundamental - 100) < 1, qPrintable(QString::number(fundamental)));
        QCOMPARE(errorCodesBeyondBrokenFetches(client), QList<QByteArray>{});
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

    // A block that is not the latest arm's is never served as if it were: not while the armed
    // block is still to come, nor once the arm gave up on it; -230 says so until a new block.
    void staleBlock_data() {
        QTest::addColumn<QByteArray>("query");
        // What it answers without a block of the latest arm: nothing, or no value.
        QTest::addColumn<QByteArray>("none");
        QTest::newRow("waveform") << QByteArray(":WAV:DATA?") << QByteArray();
        QTest::newRow("measurement") << QByteArray(":MEAS:VPP?") << QByteArray("9.91E37;");
    }
    void staleBlock() {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, none);
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        startServer({QStringLiteral("--timeout"), QStringLiteral("1")});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query("*RST;" + query + ";*OPC?"), none + "1");
        QCOMPARE(errorCodes(client), QList<QByteArray>{"-230"});
        QVERIFY(client.query(":SING;*OPC?;" + query).size() > 2);
        // Armed on a trigger that never comes: the block is still to come, then given up.
        client.send(":TRIG:SOUR A;SLOP POS;LEV MAX;:SING;" + query + ";*OPC?;" + query + "\n");
        QCOMPARE(client.readLine(), none + '1' + (none.isEmpty() ? "" : ";" + none.chopped(1)));
        QCOMPARE(errorCodes(client), (QList<QByteArray>{"-230", "-300", "-230"}));
        QVERIFY(client.query(":TRIG:SOUR FREE;:SING;*OPC?;" + query).size() > 2);
        QCOMPARE(errorCodes(client), QList<QByteArray>{});
    }

    // A client that goes while its *OPC? waits takes the wait with it: the next client's
    // :SING;*OPC? waits for its own arm's block, although the one armed before came meanwhile.
    void clientLeavesWhileWaiting() {
        {
            Client leaving(port_);
            QVERIFY(leaving.connected());
            leaving.send(":SING;*OPC?\n");
            QVERIFY(QTest::qWaitFor([this] { return FetchUnderWay(log()) > 0; },
                                    int(kPatience.count())));
            leaving.socket().abort();
        }
        QCOMPARE(fetchedBlocks(1).size(), 1);
        std::unique_ptr<Client> next;
        QVERIFY(QTest::qWaitFor(
            [this, &next] {
                next = std::make_unique<Client>(port_);
                return next->connected() && next->query("*IDN?").startsWith("Varn");
            },
            int(kPatience.count())));
        next->send(":SING;*OPC?;:ACQ:COUN?;:WAV:DATA?\n");
        QCOMPARE(next->read(9), QByteArray("1;2;#3501"));
        const QByteArray samples = next->read(kSampleCount);
        const QList<QByteArray> fetched = fetchedBlocks(2);
        QCOMPARE(fetched.size(), 2);
        QCOMPARE(samples, fetched.last());
    }

    // Fetches that keep breaking off: the arm's clock is not started again by each, and ten in
    // a row end the arm, as they end the capture; *OPC? answers either way. The same holds
    // for an averaged arm as a whole.
    void brokenFetches_data() {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QByteArray>("averaging");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QByteArray>("why");
        const QStringList slow{"--fault", "short-block", "--fault", "ready-after=400"};
        const QByteArray timedOut("-300,\"Device-specific error;no block within 1 s");
        const QStringList quick{"--fault", "short-block"};
        const QByteArray tenInARow("-300,\"Device-specific error;10 fetches in a row broke off");
        QTest::newRow("slow to break: the time-out")
            << slow << QStringLiteral("1") << QByteArray("OFF") << QByteArray("ARMED") << timedOut;
        QTest::newRow("quick to break: ten in a row")
            << quick << QStringLiteral("600") << QByteArray("OFF") << QByteArray("STOP")
            << tenInARow;
        QTest::newRow("averaged, slow to break: the time-out")
            << slow << QStringLiteral("1") << QByteArray("ON") << QByteArray("ARMED") << timedOut;
        QTest::newRow("averaged, quick to break: ten in a row")
            << quick << QStringLiteral("600") << QByteArray("ON") << QByteArray("STOP")
            << tenInARow;
    }
    void brokenFetches() {
        QFETCH(QStringList, faults);
        QFETCH(QString, timeout);
        QFETCH(QByteArray, averaging);
        QFETCH(QByteArray, state);
        QFETCH(QByteArray, why);
        restart(faults, {QStringLiteral("--timeout"), timeout});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":AVER " + averaging + ";:SING;*OPC?;:ACQ:STAT?"), "1;" + state);
        QList<QByteArray> errors;
        for (QByteArray error = client.query(":SYST:ERR?"); !error.startsWith("0,");
             error = client.query(":SYST:ERR?"))
            errors << error;
        const auto ended =
            std::find_if(errors.cbegin(), errors.cend(),
                         [](const QByteArray& error) { return error.startsWith("-300,"); });
        QVERIFY2(ended != errors.cend() && ended->startsWith(why), errors.join('\n').constData());
        for (auto error = errors.cbegin(); error != ended; ++error)
            QVERIFY2(error->startsWith("-231,"), error->constData());
        QCOMPARE(client.query(":STOP;:WAV:DATA?;*OPC?"), QByteArray("1"));
    }

    // A client that sends its lines and ends its sending is answered, then closed.
    void halfClosedClient_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<QByteArray>("answers");
        QTest::newRow("an answer at once")
            << QByteArray("*IDN?\n") << QByteArray("Varn,Trigger-Scope,0," VARN_VERSION "\n");
        QTest::newRow("an answer that waits for its block")
            << QByteArray(":SING;*OPC?;:ACQ:COUN?\n") << QByteArray("1;1\n");
        QTest::newRow("lines after a wait")
            << QByteArray(":SING;*OPC?\n:ACQ:STAT?\n*OPC?\n") << QByteArray("1\nDONE\n1\n");
    }
    void halfClosedClient() {
        QFETCH(QByteArray, lines);
        QFETCH(QByteArray, answers);
        Client client(port_);
        QVERIFY(client.connected());
        client.send(lines);
        QVERIFY(client.socket().waitForBytesWritten(int(kPatience.count())) ||
                client.socket().bytesToWrite() == 0);
        QCOMPARE(::shutdown(int(client.socket().socketDescriptor()), SHUT_WR), 0);
        QCOMPARE(client.read(answers.size()), answers);
        QVERIFY(client.closedByServer());
    }

    // The error queue holds 16; only an error that finds it full turns the newest into -350,
    // and once read there is room again.
    void errorQueue_data() {
        QTest::addColumn<int>("errors");
        QTest::addColumn<int>("readBetween");
        QTest::addColumn<int>("errorsAfter");
        QTest::addColumn<QList<QByteArray>>("codes");
        const auto undefined = [](qsizetype count) { return QList<QByteArray>(count, "-113"); };
        const QList<QByteArray> overflow{"-350"};
        QTest::newRow("16 fill it") << 16 << 0 << 0 << undefined(16);
        QTest::newRow("17 overflow it") << 17 << 0 << 0 << undefined(15) + overflow;
        QTest::newRow("40 overflow it once") << 40 << 0 << 0 << undefined(15) + overflow;
        QTest::newRow("one more when full") << 16 << 0 << 1 << undefined(15) + overflow;
        QTest::newRow("room again once read")
            << 17 << 1 << 1 << undefined(14) + overflow + QList<QByteArray>{"-222"};
    }
    void errorQueue() {
        QFETCH(int, errors);
        QFETCH(int, readBetween);
        QFETCH(int, errorsAfter);
        QFETCH(QList<QByteArray>, codes);
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query("*CLS;" + QByteArray(":TRIG:FOO;").repeated(errors) + "*OPC?"),
                 QByteArray("1"));
        for (int i = 0; i < readBetween; ++i)
            QVERIFY(client.query(":SYST:ERR?").startsWith("-113,"));
        QCOMPARE(client.query(QByteArray(":TRIG:LEV 9;").repeated(errorsAfter) + "*OPC?"),
                 QByteArray("1"));
        QCOMPARE(errorCodes(client), codes);
    }

    // A block taken without its trigger: by the AUTO sweep once the trigger is late, or at
    // once by *TRG and :TRIGger:FORCe; a run goes on with its trigger afterwards.
    void withoutItsTrigger_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("AUTO sweep")
            << QByteArray(":TRIG:SWE AUTO;:SING;*OPC?;:ACQ:COUN?") << QByteArray("1;1");
        QTest::newRow("AUTO sweep running")
            << QByteArray(":TRIG:SWE AUTO;:RUN;*OPC?;*OPC?;:STOP;:ACQ:COUN?")
            << QByteArray("1;1;2");
        QTest::newRow("*TRG") << QByteArray(":SING;*TRG;*OPC?;:ACQ:COUN?") << QByteArray("1;1");
        QTest::newRow(":TRIGger:FORCe")
            << QByteArray(":SING;:TRIGger:FORCe;*OPC?;:ACQ:COUN?") << QByteArray("1;1");
        QTest::newRow("NORMal sweep")
            << QByteArray(":TRIG:SWE NORM;:SING;*OPC?;:ACQ:COUN?") << QByteArray("1;0");
    }
    void withoutItsTrigger() {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        server_->terminate();
        QVERIFY(server_->waitForFinished(int(kPatience.count())));
        startServer({QStringLiteral("--timeout"), QStringLiteral("5")});
        Client client(port_);
        QVERIFY(client.connected());
        QCOMPARE(client.query(":TRIG:SOUR A;SLOP POS;LEV MAX;" + line), answer);
        const QList<QByteArray> codes = errorCodes(client);
        QCOMPARE(codes, answer.endsWith(";0") ? QList<QByteArray>{"-300"} : QList<QByteArray>{});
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

    // A client that has sent nothing for a while gives way to one that connects: turned away
    // while the first is busy or was active lately, served once the first has been idle.
    void idleClientGivesWay() {
        Client first(port_);
        QVERIFY(first.connected());
        QCOMPARE(first.query("*IDN?").left(4), QByteArray("Varn"));
        {
            Client early(port_);
            QVERIFY(early.connected());
            QCOMPARE(early.readLine() + '\n', kBusyLine);
        }
        QDeadlineTimer deadline(kPatience);
        bool served = false;
        while (!served && !deadline.hasExpired()) {
            Client next(port_);
            served = next.connected() && next.query("*IDN?").startsWith("Varn");
            if (!served)
                QTest::qWait(250);
        }
        QVERIFY2(served, "the idle client was never sent away");
        QVERIFY(first.closedByServer());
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

    // The bound is the line without its LF or CR LF: 4096 bytes are taken, 4097 are not.
    void lineAtTheBound_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("end");
        QTest::addColumn<bool>("taken");
        QTest::newRow("4096") << 4096 << QByteArray("\n") << true;
        QTest::newRow("4096 and CR LF") << 4096 << QByteArray("\r\n") << true;
        QTest::newRow("4097") << 4097 << QByteArray("\n") << false;
        QTest::newRow("4097 and CR LF") << 4097 << QByteArray("\r\n") << false;
    }
    void lineAtTheBound() {
        QFETCH(int, length);
        QFETCH(QByteArray, end);
        QFETCH(bool, taken);
        Client client(port_);
        QVERIFY(client.connected());
        client.send("*CLS;:TRIG:SOUR B\n" + QByteArray(":TRIG:SOUR A;*OPC?").leftJustified(length) +
                    end + ":SYST:ERR?;:TRIG:SOUR?\n");
        if (taken)
            QCOMPARE(client.readLine(), QByteArray("1"));
        const QByteArray after = client.readLine();
        QVERIFY2(after.startsWith(taken ? "0," : "-363,"), after.constData());
        QVERIFY2(after.endsWith(taken ? ";A" : ";B"), after.constData());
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
        restart({QStringLiteral("--fault"), QStringLiteral("hangup-after=200"),
                 QStringLiteral("--replug-after"), QStringLiteral("200")},
                {QStringLiteral("--timeout"), QStringLiteral("20")});

        Client client(port_);
        QVERIFY(client.connected());
        client.send(":SING;*OPC?;:ACQ:COUN?;:WAV:DATA?\n");
        QCOMPARE(client.read(9), QByteArray("1;1;#3501"));
        const QByteArray samples = client.read(kSampleCount);
        QCOMPARE(client.read(1), QByteArray("\n"));
        const QList<QByteArray> fetched = fetchedBlocks(1);
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(samples, fetched.first());
        const QList<QByteArray> codes = errorCodes(client);
        QVERIFY2(codes.contains("-241") && codes.contains("-231"), codes.join(' ').constData());
        QCOMPARE(client.query("*TST?"), QByteArray("0"));
        // QUEStionable held the loss, which is over now.
        QCOMPARE(client.query(":STAT:QUES:COND?;:STAT:QUES?"), QByteArray("0;512"));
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
        // The simulator logs the final 0 in its own time. The fetch may also have ended by
        // itself just before the signal, and the device been armed again: no fetch is left
        // half done either way.
        QVERIFY(
            QTest::qWaitFor([this] { return FetchUnderWay(log()) == 0; }, int(kPatience.count())));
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
