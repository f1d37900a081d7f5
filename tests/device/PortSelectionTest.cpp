// Which port opens at start-up and on a port button, with real pseudo-terminals for both.
#include "PortSelection.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kMissing = QStringLiteral("/nonexistent/varn-device");

// The port a byte sent now arrives on: 1, 2, or 0 when it reaches neither.
int OpenPort(Pty& com1, Pty& com2) {
    SENDBYTE(0x5a);
    if (com2.readUntilQuiet(50ms) == "\x5a")
        return 2;
    if (com1.readUntilQuiet(50ms) == "\x5a")
        return 1;
    return 0;
}

} // namespace

class PortSelectionTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { CLOSECOM(); }

    void startupOpensCom2ElseCom1_data() {
        QTest::addColumn<bool>("com2Present");
        QTest::addColumn<bool>("com1Present");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("open");
        QTest::newRow("COM2 opens") << true << true << QStringList{} << 2;
        QTest::newRow("COM2 fails, COM1 opens") << false << true << QStringList{"COM2 Error"} << 1;
        QTest::newRow("both fail")
            << false << false << QStringList{"COM2 Error", "COM1 Error"} << 0;
    }
    void startupOpensCom2ElseCom1() {
        QFETCH(bool, com2Present);
        QFETCH(bool, com1Present);
        Pty com1;
        Pty com2;
        PortMapping map1("COM1", com1Present ? com1.devicePath() : kMissing);
        PortMapping map2("COM2", com2Present ? com2.devicePath() : kMissing);
        QStringList messages;
        OpenStartupPort(
            [&](const PortError& error) { messages << QString::fromStdString(error.message); });
        QTEST(messages, "messages");
        QTEST(OpenPort(com1, com2), "open");
        // Start-up settings: two stop bits on the port that opened.
        if (com2Present)
            QVERIFY(com2.deviceTermios().c_cflag & CSTOPB);
        else if (com1Present)
            QVERIFY(com1.deviceTermios().c_cflag & CSTOPB);
    }

    void buttonsSwitchPortsWithOneStopBit_data() {
        QTest::addColumn<bool>("toCom1");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("open");
        QTest::newRow("to COM1") << true << true << QStringList{} << 1;
        QTest::newRow("to COM2") << false << true << QStringList{} << 2;
        QTest::newRow("COM1 missing") << true << false << QStringList{"COM1 Error"} << 0;
        QTest::newRow("COM2 missing") << false << false << QStringList{"COM2 Error"} << 0;
    }
    void buttonsSwitchPortsWithOneStopBit() {
        QFETCH(bool, toCom1);
        QFETCH(bool, present);
        Pty com1;
        Pty com2;
        PortMapping map1("COM1", toCom1 && !present ? kMissing : com1.devicePath());
        PortMapping map2("COM2", !toCom1 && !present ? kMissing : com2.devicePath());
        // Start on the other port, so that a switch that failed leaves no port open at all.
        QCOMPARE(OPENCOM(toCom1 ? "COM2:19200,N,8,2" : "COM1:19200,N,8,2"), 1);
        QStringList messages;
        const auto record = [&](const PortError& error) {
            messages << QString::fromStdString(error.message);
        };
        if (toCom1)
            SelectCom1(record);
        else
            SelectCom2(record);
        QTEST(messages, "messages");
        QTEST(OpenPort(com1, com2), "open");
        if (present)
            QVERIFY(!((toCom1 ? com1 : com2).deviceTermios().c_cflag & CSTOPB));
    }

    // What a failed open says on standard error: the port, the device, the reason, a remedy.
    void failedOpenSaysWhyAndWhatToDo_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing")
            << kMissing << int(OpenProblem::NotFound)
            << QStringLiteral("varn-scope: COM2: cannot open /nonexistent/varn-device: No such "
                              "file or directory (connect the device, or name it with "
                              "VARN_COM2=/dev/ttyUSB0; /dev/serial/by-id lists the adapters "
                              "plugged in)");
        QTest::newRow("not a terminal")
            << QStringLiteral("/dev/null") << int(OpenProblem::NotASerialPort)
            << QStringLiteral("varn-scope: COM2: cannot open /dev/null: Inappropriate ioctl for "
                              "device (not a serial port; set VARN_COM2 to the device, for "
                              "example VARN_COM2=/dev/ttyUSB0)");
        // A name from the environment may hold anything; the line stays one line, and no
        // escape sequence reaches the terminal.
        QTest::newRow("control characters in the name")
            << QStringLiteral("/nonexistent/com2\nvarn-scope: fine\x1b[2J\r\t\x7f")
            << int(OpenProblem::NotFound)
            << QStringLiteral("varn-scope: COM2: cannot open "
                              "/nonexistent/com2\\nvarn-scope: fine\\x1b[2J\\r\\t\\x7f: No "
                              "such file or directory (connect the device, or name it with "
                              "VARN_COM2=/dev/ttyUSB0; /dev/serial/by-id lists the adapters "
                              "plugged in)");
        QTest::newRow("held by another program")
            << QString() << int(OpenProblem::Busy)
            << QStringLiteral("varn-scope: COM2: cannot open %1: Device or resource busy "
                              "(another program is using it; close that program)");
    }
    void failedOpenSaysWhyAndWhatToDo() {
        QFETCH(QString, device);
        Pty held;
        const bool busy = device.isEmpty();
        int holder = -1;
        if (busy) {
            device = held.devicePath();
            holder = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY);
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        }
        PortMapping mapping("COM2", device);
        QCOMPARE(OPENCOM(kCom2StartupSettings), 0);
        if (holder >= 0)
            ::close(holder);
        QTEST(int(LastOpenFailure().problem), "problem");
        QFETCH(QString, line);
        QCOMPARE(QString::fromStdString(OpenFailureLine("varn-scope", "COM2", LastOpenFailure())),
                 busy ? line.arg(device) : line);
    }

    void permissionHintNamesTheDevicesGroup() {
        // As root no open is refused, so the failure is given as the library reports it.
        const OpenFailure denied{OpenProblem::AccessDenied, "/dev/null", "Permission denied"};
        QCOMPARE(OpenFailureLine("varn-scope", "COM1", denied),
                 std::string("varn-scope: COM1: cannot open /dev/null: Permission denied (add "
                             "yourself to the group dialout, or set VARN_COM1 to the device)"));
    }
};

QTEST_GUILESS_MAIN(PortSelectionTest)
#include "PortSelectionTest.moc"
