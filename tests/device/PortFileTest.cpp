// The mapping file read and written: what counts as a mapping, why a file is not used.
#include "PortFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString Devices(const PortDevices& devices) {
    QStringList pairs;
    for (const auto& [port, device] : devices)
        pairs << QString::fromStdString(port + '=' + device);
    return pairs.join(u';');
}

} // namespace

class PortFileTest : public QObject {
    Q_OBJECT

private slots:
    void reads_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("devices");
        QTest::addColumn<QString>("problem");
        QTest::newRow("both ports") << QByteArray("[ports]\nCOM1=/dev/ttyS0\nCOM2=/dev/ttyUSB0\n")
                                    << "COM1=/dev/ttyS0;COM2=/dev/ttyUSB0"
                                    << "";
        QTest::newRow("comments, blanks, spaces, CRLF, other groups")
            << QByteArray("# mine\r\n[other]\nCOM2=/dev/elsewhere\n\n[ports]\r\n ; old\r\n"
                          "  COM2 = COM7  \r\n")
            << "COM2=COM7"
            << "";
        QTest::newRow("a path with spaces and '='")
            << QByteArray("[ports]\nCOM2=/home/me/my scope=1\n") << "COM2=/home/me/my scope=1"
            << "";
        QTest::newRow("a byte order mark, as some editors write")
            << QByteArray("\xEF\xBB\xBF[ports]\nCOM2=/dev/ttyUSB0\n") << "COM2=/dev/ttyUSB0"
            << "";
        QTest::newRow("empty file") << QByteArray() << ""
                                    << "";
        QTest::newRow("no [ports] group") << QByteArray("COM2=/dev/ttyUSB0\n") << ""
                                          << "";
        QTest::newRow("a line that is no mapping")
            << QByteArray("[ports]\nCOM1=/dev/ttyS0\n/dev/ttyUSB0\n") << ""
            << "line 3 is not NAME=device";
        QTest::newRow("a name that is no port name")
            << QByteArray("[ports]\nCOM 2=/dev/ttyUSB0\n") << ""
            << "line 2 is not NAME=device";
        QTest::newRow("no device") << QByteArray("[ports]\nCOM2=\n") << ""
                                   << "line 2 names no device for COM2";
        QTest::newRow("twice") << QByteArray("[ports]\nCOM2=/dev/a\nCOM2=/dev/b\n") << ""
                               << "line 3 names COM2 again, after line 2";
        QTest::newRow("an unclosed group") << QByteArray("[ports\nCOM2=/dev/a\n") << ""
                                           << "line 1 is not a [group]";
        QTest::newRow("too big") << QByteArray(64 * 1024 + 1, '#') << ""
                                 << "larger than 64 KiB";
    }
    void reads() {
        QFETCH(QByteArray, text);
        QFETCH(QString, devices);
        QFETCH(QString, problem);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QVERIFY(Write(path, text));
        const PortFileContents contents = ReadPortFile(path.toStdString());
        QCOMPARE(Devices(contents.devices), devices);
        QCOMPARE(QString::fromStdString(contents.problem), problem);
    }

    void noFileIsNoProblem() {
        QTemporaryDir folder;
        const PortFileContents contents =
            ReadPortFile(folder.filePath(QStringLiteral("ports.conf")).toStdString());
        QVERIFY(contents.devices.empty());
        QVERIFY(contents.problem.empty());
    }

    void aFolderIsNotUsed() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QVERIFY(QDir().mkdir(path));
        QCOMPARE(ReadPortFile(path.toStdString()).problem, "a folder, not a file");
    }

    // Neither a FIFO nor a device is read: either could hold the program at its start.
    void onlyARegularFileIsRead_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a device") << "device";
    }
    void onlyARegularFileIsRead() {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        if (kind == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        QCOMPARE(ReadPortFile(path.toStdString()).problem, "not a regular file");
    }

    // A file its user may not read. Root reads anything, so as root the file is read by a child
    // that has become the user nobody.
    void anUnreadableFileIsNotUsed() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QVERIFY(Write(path, "[ports]\nCOM2=/dev/ttyUSB0\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
        if (::geteuid() != 0) {
            const PortFileContents contents = ReadPortFile(path.toStdString());
            QVERIFY(contents.devices.empty());
            QCOMPARE(contents.problem, "Permission denied");
            return;
        }
        // Nobody may pass through the folder, and not read the file.
        QVERIFY(QFile::setPermissions(folder.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const std::string name = path.toStdString();
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(2);
            const PortFileContents contents = ReadPortFile(name);
            ::_exit(contents.devices.empty() && contents.problem == "Permission denied" ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) != 2, "could not become nobody");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void writtenFileReadsBack() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("new/varn-scope/ports.conf"));
        const PortDevices devices{{"COM1", "/dev/ttyS0"},
                                  {"COM2", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00"}};
        QCOMPARE(WritePortFile(path.toStdString(), devices), "");
        const PortFileContents contents = ReadPortFile(path.toStdString());
        QCOMPARE(contents.problem, "");
        QCOMPARE(contents.devices, devices);
    }

    // A device that cannot be written on one line leaves the file as it was.
    void aFailedWriteKeepsTheOldFile() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QVERIFY(Write(path, "[ports]\nCOM2=/dev/ttyUSB0\n"));
        QVERIFY(!WritePortFile(path.toStdString(), {{"COM2", "/dev/a\nCOM1=/dev/b"}}).empty());
        QCOMPARE(Devices(ReadPortFile(path.toStdString()).devices), "COM2=/dev/ttyUSB0");
        QVERIFY(QDir(folder.path()).entryList(QDir::Files) == QStringList{"ports.conf"});
    }
};

QTEST_GUILESS_MAIN(PortFileTest)
#include "PortFileTest.moc"
