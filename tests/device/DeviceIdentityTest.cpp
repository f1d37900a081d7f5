// Which device a name stands for after a loss, on a sysfs tree of the test's making: a real
// pseudo-terminal described there as the USB adapter of each case.
#include "PosixDeviceIdentity.h"
#include "Pty.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// An adapter's tty as "VENDOR:PRODUCT:SERIAL:PORT:INTERFACE[:NUMBER]": the serial empty for an
// adapter without one, NUMBER the tty's port_number where its driver gives one.
struct Adapter {
    QString vendor, product, serial, port, interface, number;

    explicit Adapter(const QString& text) {
        const QStringList parts = text.split(u':');
        vendor = parts.value(0);
        product = parts.value(1);
        serial = parts.value(2);
        port = parts.value(3);
        interface = parts.value(4);
        number = parts.value(5);
    }
};

bool Write(const QString& path, const QString& line) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(line.toLatin1() + '\n') > 0;
}

// Describes the character device `device` in the sysfs tree at `root` as a tty of `adapter`,
// laid out as the kernel does it: the tty below its USB interface, below its USB device, which
// is named after the port it is plugged into.
bool Describe(const QString& root, dev_t device, const Adapter& adapter) {
    const QString hub = root + QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1");
    const QString usb = hub + u'/' + adapter.port;
    const QString interface = usb + u'/' + adapter.port + QStringLiteral(":1.") + adapter.interface;
    const QString serialPort = interface + QStringLiteral("/ttyUSB0");
    const QString tty = serialPort + QStringLiteral("/tty/ttyUSB0");
    const QString entry =
        root + QStringLiteral("/dev/char/%1:%2").arg(major(device)).arg(minor(device));
    QFile::remove(entry);
    // The root hub above is a USB device too; the adapter's own folder comes first.
    return QDir().mkpath(tty) && QDir().mkpath(root + QStringLiteral("/dev/char")) &&
           Write(hub + QStringLiteral("/idVendor"), QStringLiteral("1d6b")) &&
           Write(usb + QStringLiteral("/idVendor"), adapter.vendor) &&
           Write(usb + QStringLiteral("/idProduct"), adapter.product) &&
           (adapter.serial.isEmpty() || Write(usb + QStringLiteral("/serial"), adapter.serial)) &&
           Write(interface + QStringLiteral("/bInterfaceNumber"),
                 adapter.interface.rightJustified(2, u'0')) &&
           (adapter.number.isEmpty() ||
            Write(serialPort + QStringLiteral("/port_number"), adapter.number)) &&
           QFile::link(tty, entry);
}

// Whether `name` stands now for the device of `atOpen`, as the reopen's check decides it.
bool NamesSame(const std::string& name, const PosixDeviceIdentity& atOpen,
               const std::string& sysfsRoot = kSysfsRoot) {
    const auto now = IdentifyName(name, sysfsRoot);
    return now && SameDevice(atOpen, *now);
}

dev_t DeviceNumber(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_rdev : 0;
}

} // namespace

class DeviceIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void identityDecidesForAnAdapter_data() {
        QTest::addColumn<QString>("atOpen");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("same");
        const QString ftdi = QStringLiteral("0403:6001:A50285BI:1-2:0");
        const QString ch340 = QStringLiteral("1a86:7523::1-2.3:0");
        // A user's own link (~/scope -> /dev/ttyUSB0) stays as it was across a replug.
        QTest::newRow("same adapter, link left as it was") << ftdi << ftdi << "kept" << true;
        QTest::newRow("same adapter, link made anew (by-id)")
            << ftdi << ftdi << "made anew" << true;
        QTest::newRow("same adapter in another port")
            << ftdi << QStringLiteral("0403:6001:A50285BI:1-4:0") << "kept" << true;
        QTest::newRow("another adapter of the model")
            << ftdi << QStringLiteral("0403:6001:A9XYZ123:1-2:0") << "made anew" << false;
        QTest::newRow("another model")
            << ftdi << QStringLiteral("067b:2303:A50285BI:1-2:0") << "kept" << false;
        // An FT2232's two channels share vendor, product and serial.
        QTest::newRow("the other channel of a dual adapter")
            << QStringLiteral("0403:6010:FT2232X:1-2:0")
            << QStringLiteral("0403:6010:FT2232X:1-2:1") << "made anew" << false;
        QTest::newRow("no serial, back in its port") << ch340 << ch340 << "kept" << true;
        QTest::newRow("no serial, another one in another port")
            << ch340 << QStringLiteral("1a86:7523::1-1:0") << "made anew" << false;
        QTest::newRow("no serial, by its own name") << ch340 << ch340 << "none" << true;
        // A multi-port adapter's ttys share one interface and differ in their port_number.
        const QString quad = QStringLiteral("0403:6011:FT4232Q:1-3:0:0");
        QTest::newRow("the same port of a multi-port interface") << quad << quad << "kept" << true;
        QTest::newRow("another port of the same interface")
            << quad << QStringLiteral("0403:6011:FT4232Q:1-3:0:1") << "made anew" << false;
    }
    void identityDecidesForAnAdapter() {
        QFETCH(QString, atOpen);
        QFETCH(QString, now);
        QFETCH(QString, link);
        QTemporaryDir sysfs;
        QTemporaryDir dir;
        Pty pty;
        const dev_t device = DeviceNumber(pty.devicePath());
        const QString name =
            link == u"none" ? pty.devicePath() : dir.filePath(QStringLiteral("scope"));
        if (link != u"none")
            QVERIFY(MakeLinkAnew(pty.devicePath(), name));
        QVERIFY(Describe(sysfs.path(), device, Adapter(atOpen)));
        const std::string path = QFile::encodeName(name).toStdString();
        const std::string root = QFile::encodeName(sysfs.path()).toStdString();
        const PosixDeviceIdentity identity = IdentifyDevice(path, device, root);
        QVERIFY(!identity.hardware.empty());

        // Unplugged and plugged in again: the name leads to what sysfs now says is there.
        QVERIFY(Describe(sysfs.path(), device, Adapter(now)));
        if (link == u"made anew")
            QVERIFY(MakeLinkAnew(pty.devicePath(), name));
        QTEST(NamesSame(path, identity, root), "same");
    }

    void withoutIdentityOnlyANewLinkCounts_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("left as it was") << QString() << false;
        QTest::newRow("touched") << QStringLiteral("touched") << false;
        QTest::newRow("removed and made again") << QStringLiteral("remade") << true;
        QTest::newRow("made anew beside and renamed") << QStringLiteral("renamed") << true;
        QTest::newRow("pointed elsewhere") << QStringLiteral("elsewhere") << true;
        QTest::newRow("gone") << QStringLiteral("gone") << false;
    }
    void withoutIdentityOnlyANewLinkCounts() {
        QFETCH(QString, change);
        QTemporaryDir dir;
        Pty pty;
        Pty other;
        const QString name = dir.filePath(QStringLiteral("com2"));
        const QByteArray encoded = QFile::encodeName(name);
        QVERIFY(QFile::link(pty.devicePath(), name));
        // A pseudo-terminal has no place in sysfs.
        const PosixDeviceIdentity identity =
            IdentifyDevice(encoded.toStdString(), DeviceNumber(pty.devicePath()));
        QVERIFY(identity.hardware.empty());
        QVERIFY(identity.link);

        if (change == u"touched") {
            QCOMPARE(::utimensat(AT_FDCWD, encoded.constData(), nullptr, AT_SYMLINK_NOFOLLOW), 0);
        } else if (change == u"remade") {
            // The new link may well get the old one's inode number.
            QVERIFY(QFile::remove(name));
            QVERIFY(QFile::link(pty.devicePath(), name));
        } else if (change == u"renamed") {
            QVERIFY(MakeLinkAnew(pty.devicePath(), name));
        } else if (change == u"elsewhere") {
            QVERIFY(MakeLinkAnew(other.devicePath(), name));
        } else if (change == u"gone") {
            QVERIFY(QFile::remove(name));
        }
        QTEST(NamesSame(encoded.toStdString(), identity), "same");
    }
};

QTEST_GUILESS_MAIN(DeviceIdentityTest)
#include "DeviceIdentityTest.moc"
