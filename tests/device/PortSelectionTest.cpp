// Which port opens at start-up and on a port button, with real pseudo-terminals for both.
#include "PortSelection.h"
#include "PortSettings.h"
#include "Pty.h"
#include "SerialIOdec.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    void cleanup() {
        CLOSECOM();
        AssignPortDevices({});
    }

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

    // What the device sent before the port opened (a ready byte an earlier program left coming)
    // is no answer to anything of this program's.
    void openingEmptiesThePort_data() {
        QTest::addColumn<QString>("opening");
        QTest::newRow("start-up") << "start-up";
        QTest::newRow("COM1 button") << "COM1";
        QTest::newRow("COM2 button") << "COM2";
    }
    void openingEmptiesThePort() {
        QFETCH(QString, opening);
        Pty com1;
        Pty com2;
        PortMapping map1("COM1", com1.devicePath());
        PortMapping map2("COM2", com2.devicePath());
        Pty& opened = opening == "COM1" ? com1 : com2;
        opened.write("\x01\x01\x07");
        QTRY_COMPARE(opened.deviceInputQueued(), 3);
        const auto noError = [](const PortError& error) { QFAIL(error.message.c_str()); };
        if (opening == "COM1")
            SelectCom1(noError);
        else if (opening == "COM2")
            SelectCom2(noError);
        else
            OpenStartupPort(noError);
        QCOMPARE(READBYTE(), -1);
        QCOMPARE(opened.deviceInputQueued(), 0);
    }

    // What a failed open says on standard error: the port, the device, the reason, a remedy.
    void failedOpenSaysWhyAndWhatToDo_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("problem");
        QTest::addColumn<QString>("line");
        QTest::newRow("missing")
            << kMissing << int(OpenProblem::NotFound)
            << QStringLiteral("varn-scope: COM2: cannot open /nonexistent/varn-device: No such "
                              "file or directory (connect the device, or correct VARN_COM2, "
                              "which names it, or unset it to use the port chosen with "
                              "varn-scope --choose-port; varn-scope-capture --list-ports lists "
                              "the serial ports there are)");
        QTest::newRow("not a terminal")
            << QStringLiteral("/dev/null") << int(OpenProblem::NotASerialPort)
            << QStringLiteral("varn-scope: COM2: cannot open /dev/null: Inappropriate ioctl for "
                              "device (not a serial port; correct VARN_COM2, which names it, or "
                              "unset it to use the port chosen with varn-scope --choose-port)");
        // A name from the environment may hold anything; the line stays one line, and no
        // escape sequence reaches the terminal.
        QTest::newRow("control characters in the name")
            << QStringLiteral("/nonexistent/com2\nvarn-scope: fine\x1b[2J\r\t\x7f")
            << int(OpenProblem::NotFound)
            << QStringLiteral("varn-scope: COM2: cannot open "
                              "/nonexistent/com2\\nvarn-scope: fine\\x1b[2J\\r\\t\\x7f: No "
                              "such file or directory (connect the device, or correct VARN_COM2, "
                              "which names it, or unset it to use the port chosen with "
                              "varn-scope --choose-port; varn-scope-capture --list-ports lists "
                              "the serial ports there are)");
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

    // Without VARN_COM1 the remedy is the chooser, whose choice would count.
    // Joining a group helps only where the device's group may read and write it, and is not
    // root's; otherwise the hint says who owns it and what that means.
    void permissionHintNamesTheDevicesGroup_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("hint");
        QTest::newRow("its group may use it")
            << "dialout" << 0660
            << "add yourself to the group dialout, or choose its port with varn-scope "
               "--choose-port";
        QTest::newRow("root's alone")
            << "root" << 0600
            << "it belongs to root:root with mode 0600, so no group may open it, only its "
               "owner; an administrator can give it to the group dialout (a udev rule), or "
               "choose its port with varn-scope --choose-port";
        QTest::newRow("a group without the right")
            << "dialout" << 0640
            << "it belongs to root:dialout with mode 0640, so no group may open it, only its "
               "owner; an administrator can give it to the group dialout (a udev rule), or "
               "choose its port with varn-scope --choose-port";
    }
    void permissionHintNamesTheDevicesGroup() {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QString, hint);
        const struct group* owners = ::getgrnam(group.toLatin1().constData());
        if (!owners || ::geteuid() != 0)
            QSKIP("needs root and the group to give a file to it");
        QTemporaryDir dir;
        const QString device = dir.filePath(QStringLiteral("ttyUSB0"));
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray path = QFile::encodeName(device);
        QCOMPARE(::chown(path.constData(), 0, owners->gr_gid), 0);
        QCOMPARE(::chmod(path.constData(), mode_t(mode)), 0);
        // As root no open is refused, so the failure is given as the library reports it.
        const OpenFailure denied{OpenProblem::AccessDenied, device.toStdString(),
                                 "Permission denied"};
        QCOMPARE(QString::fromStdString(OpenFailureLine("varn-scope", "COM1", denied)),
                 QStringLiteral("varn-scope: COM1: cannot open %1: Permission denied (%2)")
                     .arg(device, hint));
        QString sentence = hint;
        sentence[0] = sentence[0].toUpper();
        QCOMPARE(QString::fromStdString(OpenFailureDetails("COM1", denied)),
                 QStringLiteral("Cannot open %1: Permission denied.\n\n%2.").arg(device, sentence));
    }

    // VARN_COM2 over the mapping file over the default, each time the port opens; a file that
    // cannot be used counts as none and is named with its fault.
    void mappingOrder_data() {
        QTest::addColumn<bool>("environment");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("source");
        QTest::addColumn<QString>("note");
        const QByteArray mapping = "[ports]\nCOM1=/dev/ttyS0\nCOM2=FILE\n";
        QTest::newRow("environment over file")
            << true << mapping << int(DeviceSource::Environment) << "";
        QTest::newRow("file over default") << false << mapping << int(DeviceSource::Assigned) << "";
        QTest::newRow("no file: default")
            << false << QByteArray() << int(DeviceSource::Default) << "";
        QTest::newRow("file without COM2: default")
            << false << QByteArray("[ports]\nCOM1=FILE\n") << int(DeviceSource::Default) << "";
        QTest::newRow("a bad line: default")
            << false << QByteArray("[ports]\nCOM2=FILE\nCOM2 FILE\n") << int(DeviceSource::Default)
            << "ignoring PATH: line 3 is not NAME=device";
        QTest::newRow("a folder: default")
            << false << QByteArray("folder") << int(DeviceSource::Default)
            << "ignoring PATH: a folder, not a file";
    }
    void mappingOrder() {
        QFETCH(bool, environment);
        QFETCH(QByteArray, file);
        QFETCH(int, source);
        QFETCH(QString, note);
        QTemporaryDir config;
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
        const QString path = config.filePath(QStringLiteral("varn-scope/ports.conf"));
        QCOMPARE(QString::fromStdString(PortFilePath()), path);
        Pty fromEnvironment;
        Pty fromFile;
        QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("varn-scope"))));
        if (file == "folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (!file.isEmpty()) {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file.replace("FILE", QFile::encodeName(fromFile.devicePath())));
        }
        std::optional<PortMapping> mapped;
        if (environment)
            mapped.emplace("COM2", fromEnvironment.devicePath());
        else
            qunsetenv("VARN_COM2");

        // A default of /dev/ttyS1 might be a real port of this machine: it is looked up, not
        // opened.
        QStringList notes;
        if (DeviceSource(source) == DeviceSource::Default) {
            if (const std::string line = UsePortFile(); !line.empty())
                notes << QString::fromStdString(line);
        } else {
            QStringList messages;
            OpenStartupPort(
                [&](const PortError& error) { messages << QString::fromStdString(error.message); },
                [&](const std::string& line) { notes << QString::fromStdString(line); });
            QCOMPARE(messages, QStringList());
        }
        QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note.replace("PATH", path)});
        const PortDevice com2 = LookUpPortDevice("COM2");
        QCOMPARE(int(com2.source), source);
        switch (DeviceSource(source)) {
        case DeviceSource::Environment:
            SENDBYTE(0x5a);
            QCOMPARE(fromEnvironment.readUntilQuiet(50ms), QByteArray("\x5a"));
            break;
        case DeviceSource::Assigned:
            SENDBYTE(0x5a);
            QCOMPARE(fromFile.readUntilQuiet(50ms), QByteArray("\x5a"));
            break;
        case DeviceSource::Default:
            QCOMPARE(com2.device, std::string("/dev/ttyS1"));
            break;
        }
        QCOMPARE(fromEnvironment.readUntilQuiet(0ms).size() + fromFile.readUntilQuiet(0ms).size(),
                 0);
    }

    // The file's device that is not there fails as any other: "COM2 Error", its reason, and the
    // chooser as the remedy.
    void aMappedDeviceThatIsMissing() {
        QTemporaryDir config;
        QFile out(config.filePath(QStringLiteral("ports.conf")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("[ports]\nCOM2=" + QFile::encodeName(kMissing) + "\n");
        out.close();
        qunsetenv("VARN_COM2");
        QVERIFY(UsePortFile(out.fileName().toStdString()).empty());
        QCOMPARE(OPENCOM(kCom2SelectSettings), 0);
        QCOMPARE(LastOpenFailure().device, kMissing.toStdString());
        QCOMPARE(OpenFailureDetails("COM2", LastOpenFailure()),
                 std::string("Cannot open /nonexistent/varn-device: No such file or directory."
                             "\n\nConnect the device, or choose its port with varn-scope "
                             "--choose-port; varn-scope-capture --list-ports lists the serial "
                             "ports there are."));
        AssignPortDevices({});
    }
};

QTEST_GUILESS_MAIN(PortSelectionTest)
#include "PortSelectionTest.moc"
