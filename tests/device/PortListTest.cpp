// The port list on a sysfs and /dev tree of the test's making, laid out as the kernel and udev
// lay them out for built-in UARTs, USB adapters, virtual consoles and empty UART slots.
#include "PosixPortList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

class FakeMachine {
public:
    explicit FakeMachine(const QString& root)
        : sys_(root + QStringLiteral("/sys"))
        , dev_(root + QStringLiteral("/dev")) {
        QDir().mkpath(sys_ + QStringLiteral("/class/tty"));
        QDir().mkpath(dev_ + QStringLiteral("/serial/by-id"));
        QDir().mkpath(dev_ + QStringLiteral("/serial/by-path"));
    }

    QString sys() const { return sys_; }
    QString dev() const { return dev_; }

    // A tty at `place` under /sys/devices, its device folder `device` (relative to the tty's
    // folder; empty for none) bound to `driver` (empty for none).
    bool tty(const QString& name, const QString& place, const QString& device,
             const QString& driver, const QString& type = {}) {
        const QString folder =
            sys_ + QStringLiteral("/devices/") + place + QStringLiteral("/tty/") + name;
        if (!QDir().mkpath(folder) ||
            !QFile::link(folder, sys_ + QStringLiteral("/class/tty/") + name) ||
            !write(dev_ + u'/' + name, {}))
            return false;
        if (!type.isEmpty() && !write(folder + QStringLiteral("/type"), type))
            return false;
        if (device.isEmpty())
            return true;
        const QString deviceFolder = QDir::cleanPath(folder + u'/' + device);
        if (!QFile::link(deviceFolder, folder + QStringLiteral("/device")))
            return false;
        if (driver.isEmpty())
            return true;
        return bind(deviceFolder, driver);
    }

    // The device folder at `place` bound to `driver`.
    bool driver(const QString& place, const QString& driver) {
        return bind(sys_ + QStringLiteral("/devices/") + place, driver);
    }

    // The device at `place` one of the serial core's own.
    bool serialBase(const QString& place) {
        const QString bus = sys_ + QStringLiteral("/bus/serial-base");
        return QDir().mkpath(bus) && QFile::link(bus, sys_ + QStringLiteral("/devices/") + place +
                                                          QStringLiteral("/subsystem"));
    }

    // The USB device folder at `place` with what the adapter says of itself.
    bool usb(const QString& place, const QString& vendor, const QString& product,
             const QString& serial, const QString& manufacturer, const QString& name) {
        const QString folder = sys_ + QStringLiteral("/devices/") + place;
        return QDir().mkpath(folder) && write(folder + QStringLiteral("/idVendor"), vendor) &&
               write(folder + QStringLiteral("/idProduct"), product) &&
               (serial.isEmpty() || write(folder + QStringLiteral("/serial"), serial)) &&
               write(folder + QStringLiteral("/manufacturer"), manufacturer) &&
               write(folder + QStringLiteral("/product"), name);
    }

    bool interface(const QString& place, const QString& number) {
        const QString folder = sys_ + QStringLiteral("/devices/") + place;
        return QDir().mkpath(folder) && write(folder + QStringLiteral("/bInterfaceNumber"), number);
    }

    // udev's link in /dev/serial/`folder`, relative as udev makes it.
    bool link(const QString& folder, const QString& name, const QString& node) {
        return QFile::link(QStringLiteral("../../") + node,
                           dev_ + QStringLiteral("/serial/") + folder + u'/' + name);
    }

private:
    bool bind(const QString& deviceFolder, const QString& driver) {
        const QString drivers = sys_ + QStringLiteral("/bus/any/drivers/") + driver;
        const QString link = deviceFolder + QStringLiteral("/driver");
        return QDir().mkpath(drivers) &&
               (QFileInfo(link).isSymLink() || QFile::link(drivers, link));
    }

    static bool write(const QString& path, const QString& line) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               (line.isEmpty() || file.write(line.toUtf8() + '\n') > 0);
    }

    QString sys_;
    QString dev_;
};

// One port as a line, every field in it.
QString Describe(const SerialPortInfo& port, const QString& root) {
    QString text = QString::fromStdString(port.name + " | " + port.device + " | " +
                                          port.description + " | " + port.driver);
    if (port.usb)
        text += QString::fromStdString(
            " | " + port.usb->vendorId + ':' + port.usb->productId +
            " serial=" + port.usb->serialNumber + " if=" + port.usb->interfaceNumber +
            " by=" + port.usb->manufacturer + " at=" + port.usb->portPath);
    return text.replace(root, QStringLiteral("ROOT"));
}

} // namespace

class PortListTest : public QObject {
    Q_OBJECT

private slots:
    void listsTheSerialPortsThereAre() {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        FakeMachine machine(root.path());
        const QString hub = QStringLiteral("pci0000:00/0000:00:14.0/usb1");
        // Built-in UARTs: a 16550A, a slot with no chip, and one whose number sorts after 2.
        QVERIFY(machine.tty("ttyS0", "platform/serial8250", "../..", "serial8250", "0"));
        QVERIFY(machine.tty("ttyS1", "platform/serial8250", "../..", "serial8250", "4"));
        QVERIFY(machine.tty("ttyS10", "platform/serial8250", "../..", "serial8250", "4"));
        // Since Linux 6.5 the serial core's own port and controller devices come between.
        QVERIFY(machine.tty("ttyS2", "pnp0/00:05/00:05:0/00:05:0.0", "../..", "port", "8"));
        QVERIFY(machine.driver("pnp0/00:05/00:05:0", "ctrl"));
        QVERIFY(machine.driver("pnp0/00:05", "serial"));
        QVERIFY(machine.serialBase("pnp0/00:05/00:05:0/00:05:0.0"));
        QVERIFY(machine.serialBase("pnp0/00:05/00:05:0"));
        // An FTDI adapter: its tty sits in the usb-serial port below the interface.
        QVERIFY(machine.usb(hub + "/1-2", "0403", "6001", "A10K1234", "FTDI", "FT232R USB UART"));
        QVERIFY(machine.interface(hub + "/1-2/1-2:1.0", "00"));
        QVERIFY(machine.tty("ttyUSB0", hub + "/1-2/1-2:1.0/ttyUSB0", "../..", "ftdi_sio"));
        QVERIFY(machine.link("by-id", "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "ttyUSB0"));
        QVERIFY(machine.link("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0"));
        // A CDC-ACM board without a serial number, behind a hub: only a by-path link.
        QVERIFY(machine.usb(hub + "/1-3/1-3.4", "2341", "0043", {}, "Arduino", "Uno"));
        QVERIFY(machine.interface(hub + "/1-3/1-3.4/1-3.4:1.0", "00"));
        QVERIFY(machine.tty("ttyACM0", hub + "/1-3/1-3.4/1-3.4:1.0", "../..", "cdc_acm"));
        QVERIFY(machine.link("by-path", "pci-0000:00:14.0-usb-0:3.4:1.0", "ttyACM0"));
        // Made up by the kernel: a virtual console, ptmx; and a tty whose device has no driver.
        QVERIFY(machine.tty("tty1", "virtual/tty", {}, {}));
        QVERIFY(machine.tty("ptmx", "virtual/tty", {}, {}));
        QVERIFY(machine.tty("ttyS3", "platform/serial8250x", "../..", {}, "4"));

        QStringList lines;
        for (const auto& port :
             ListSerialPorts(machine.sys().toStdString(), machine.dev().toStdString()))
            lines << Describe(port, root.path());
        // In the order of their names; the stable name first where udev made one.
        QCOMPARE(lines,
                 (QStringList{
                     "ROOT/dev/serial/by-path/pci-0000:00:14.0-usb-0:3.4:1.0 | ROOT/dev/ttyACM0 "
                     "| Uno | cdc_acm | 2341:0043 serial= if=00 by=Arduino at=1-3.4",
                     "ROOT/dev/ttyS1 | ROOT/dev/ttyS1 | 16550A | serial8250",
                     "ROOT/dev/ttyS2 | ROOT/dev/ttyS2 | 16750 | serial",
                     "ROOT/dev/ttyS10 | ROOT/dev/ttyS10 | 16550A | serial8250",
                     "ROOT/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0 | "
                     "ROOT/dev/ttyUSB0 | FT232R USB UART | ftdi_sio | 0403:6001 serial=A10K1234 "
                     "if=00 by=FTDI at=1-2",
                 }));
    }

    void noSysfsNoPorts() {
        QTemporaryDir root;
        QVERIFY(ListSerialPorts((root.path() + "/none").toStdString(), root.path().toStdString())
                    .empty());
    }
};

QTEST_GUILESS_MAIN(PortListTest)
#include "PortListTest.moc"
