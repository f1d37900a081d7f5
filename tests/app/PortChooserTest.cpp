// The port chooser offscreen, used by keyboard alone, and the window that then opens its
// choice; the window's port error box with its reason for a chosen device that is missing.
#include "PortChooser.h"
#include "PortSelection.h"
#include "PortSettings.h"
#include "Pty.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace std::chrono_literals;

namespace {

const QString kMissing = QStringLiteral("/nonexistent/varn-adapter");

// A device name as the chooser shows it, in a direction isolate of its own.
QString Isolated(const QString& device) {
    return QChar(0x2068) + device + QChar(0x2069);
}

SerialPortInfo Port(const QString& name, const QString& description) {
    SerialPortInfo port;
    port.name = name.toStdString();
    port.device = name.toStdString();
    port.description = description.toStdString();
    return port;
}

// A key as the window system delivers it, so that mnemonics (Alt+S) count as they would.
void Key(QWidget* to, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(to->window()->windowHandle(), key, modifiers);
}

// The variables of the ports unset for a test, and as they were afterwards.
class NoPortVariables {
public:
    NoPortVariables()
        : com1_(qgetenv("VARN_COM1"))
        , com2_(qgetenv("VARN_COM2")) {
        qunsetenv("VARN_COM1");
        qunsetenv("VARN_COM2");
    }
    ~NoPortVariables() {
        Restore("VARN_COM1", com1_);
        Restore("VARN_COM2", com2_);
    }
    NoPortVariables(const NoPortVariables&) = delete;
    NoPortVariables& operator=(const NoPortVariables&) = delete;

private:
    static void Restore(const char* name, const QByteArray& value) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray com1_;
    QByteArray com2_;
};

} // namespace

class PortChooserTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        CLOSECOM();
        AssignPortDevices({});
    }

    // Select with the arrow keys, assign with Alt+2, save with Alt+S: the file names the port,
    // and the window started next opens it as COM2.
    void keyboardChoiceIsWhatTheWindowOpens() {
        NoPortVariables unset;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("varn-scope/ports.conf"));
        Pty adapter;
        PortChooser chooser(path.toStdString(), [&] {
            return std::vector{Port("/dev/ttyS0", "16550A"),
                               Port(adapter.devicePath(), "FT232R USB UART")};
        });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowActive(&chooser));
        QCOMPARE(QApplication::focusWidget(), chooser.ports);
        QVERIFY(chooser.com2Now->text().endsWith(u"(default)"));

        Key(chooser.ports, Qt::Key_Down);
        QCOMPARE(chooser.ports->currentItem()->text(0), adapter.devicePath());
        Key(&chooser, Qt::Key_2, Qt::AltModifier);
        // A mnemonic clicks its button after a moment, as a click would look.
        QTRY_COMPARE(chooser.com2Now->text(),
                     Isolated(adapter.devicePath()) + " (chosen, not saved yet)");
        QVERIFY(!QFile::exists(path));
        Key(&chooser, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(chooser.com2Now->text(),
                     Isolated(adapter.devicePath()) + " (from ports.conf)");
        const PortFileContents saved = ReadPortFile(path.toStdString());
        QCOMPARE(saved.problem, "");
        QCOMPARE(saved.devices, (PortDevices{{"COM2", adapter.devicePath().toStdString()}}));

        // The window reads the file where the program would find it.
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
        QStringList messages;
        TForm1 window([&](MessageKind, const QString& text) { messages << text; });
        QCOMPARE(messages, QStringList());
        // The start-up command arrives on the chosen port.
        QCOMPARE(adapter.read(2), QByteArray("\x41\x80"));
    }

    // Escape and Ctrl+Q close it, as they close the window's tool windows and the window.
    void closesWithItsKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
        QTest::newRow("Ctrl+Q") << int(Qt::Key_Q) << int(Qt::ControlModifier);
    }
    void closesWithItsKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QTemporaryDir folder;
        PortChooser chooser(folder.filePath(QStringLiteral("ports.conf")).toStdString(),
                            [] { return std::vector{Port("/dev/ttyS0", "16550A")}; });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowActive(&chooser));
        Key(&chooser, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!chooser.isVisible());
    }

    // A port plugged in after the chooser opened shows up on Refresh (Alt+R), and the one
    // selected stays selected; "No serial ports found" goes once there is one.
    void refreshShowsAPortPluggedInMeanwhile() {
        std::vector<SerialPortInfo> ports;
        QTemporaryDir folder;
        PortChooser chooser(folder.filePath(QStringLiteral("ports.conf")).toStdString(),
                            [&] { return ports; });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowActive(&chooser));
        QVERIFY(chooser.status->text().startsWith(u"No serial ports found"));
        ports.push_back(Port("/dev/ttyS0", "16550A"));
        Key(&chooser, Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(chooser.ports->topLevelItemCount(), 1);
        QCOMPARE(chooser.status->text(), QString());
        ports.insert(ports.begin(), Port("/dev/serial/by-id/usb-FTDI_A1-if00-port0", "FT232R"));
        Key(&chooser, Qt::Key_R, Qt::AltModifier);
        QTRY_COMPARE(chooser.ports->topLevelItemCount(), 2);
        QCOMPARE(chooser.ports->topLevelItem(0)->text(1), "FT232R");
        QCOMPARE(chooser.ports->currentItem()->text(0), "/dev/ttyS0");
    }

    // Where each port's device comes from: the variable over the file over the default.
    void showsWhereEachDeviceComesFrom() {
        NoPortVariables unset;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QCOMPARE(WritePortFile(path.toStdString(), {{"COM1", "/dev/ttyUSB1"}, {"COM2", "COM9"}}),
                 "");
        PortMapping fromEnvironment("COM2", QStringLiteral("/dev/ttyACM0"));
        PortChooser chooser(path.toStdString(), [] { return std::vector<SerialPortInfo>(); });
        QCOMPARE(chooser.com1Now->text(), Isolated("/dev/ttyUSB1") + " (from ports.conf)");
        QCOMPARE(chooser.com2Now->text(),
                 Isolated("/dev/ttyACM0") + " (VARN_COM2 is set and wins over the file)");
        QVERIFY(!chooser.useForCom2->isEnabled());
        QVERIFY(chooser.status->text().startsWith(u"No serial ports found"));
        chooser.com1Default->click();
        QCOMPARE(chooser.com1Now->text(), Isolated("/dev/ttyS0") + " (default)");
    }

    // A mapping file's name of any length or direction: shortened to fit, and isolated so that
    // the words beside it keep their order; Use and Save stay on the screen.
    void aHostileNameStaysInItsPlace_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("3000 characters") << QStringLiteral("/dev/") + QString(3000, u'x') << true;
        QTest::newRow("right-to-left override")
            << QStringLiteral("/dev/tty") + QChar(0x202e) + QStringLiteral("USB0") << false;
        QTest::newRow("Hebrew") << QStringLiteral("/dev/\u05d0\u05d1\u05d2") << false;
    }
    void aHostileNameStaysInItsPlace() {
        QFETCH(QString, device);
        QFETCH(bool, shortened);
        NoPortVariables unset;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QCOMPARE(WritePortFile(path.toStdString(), {{"COM2", device.toStdString()}}), "");
        PortChooser plain(folder.filePath(QStringLiteral("none.conf")).toStdString(),
                          [] { return std::vector{Port("/dev/ttyS0", "16550A")}; });
        PortChooser chooser(path.toStdString(),
                            [] { return std::vector{Port("/dev/ttyS0", "16550A")}; });
        const QString text = chooser.com2Now->text();
        QVERIFY2(text.startsWith(QChar(0x2068)) &&
                     text.endsWith(QChar(0x2069) + QStringLiteral(" (from ports.conf)")),
                 qPrintable(text));
        QCOMPARE(text.count(QChar(0x2069)), 1);
        if (shortened) {
            QVERIFY(text.contains(QChar(0x2026)));
            QVERIFY(text.startsWith(QChar(0x2068) + QStringLiteral("/dev/xxx")));
        } else {
            QCOMPARE(text, Isolated(device) + " (from ports.conf)");
        }
        // No wider than with the shortest name, give or take the name's own few characters.
        const int slack = 60 * chooser.fontMetrics().averageCharWidth();
        QCOMPARE_LE(chooser.sizeHint().width(), plain.sizeHint().width() + slack);
    }

    // A file it cannot use is named, and Save replaces it.
    void aBadFileIsNamedAndReplaced() {
        NoPortVariables unset;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("ports.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[ports]\nCOM2 /dev/ttyUSB0\n");
        file.close();
        PortChooser chooser(path.toStdString(), [] { return std::vector{Port("COM7", "USB")}; });
        QCOMPARE(chooser.status->text(),
                 path + " is not used: line 2 is not NAME=device. Save writes a new one.");
        chooser.useForCom2->click();
        chooser.save->click();
        QCOMPARE(ReadPortFile(path.toStdString()).devices, (PortDevices{{"COM2", "COM7"}}));
    }

    // Every control a keyboard reaches has a name for a screen reader.
    void everyControlHasAnAccessibleName() {
        QTemporaryDir folder;
        PortChooser chooser(folder.filePath(QStringLiteral("ports.conf")).toStdString(),
                            [] { return std::vector{Port("/dev/ttyS0", "16550A")}; });
        chooser.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chooser));
        int controls = 0;
        for (QWidget* widget : chooser.findChildren<QWidget*>()) {
            if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisible())
                continue;
            ++controls;
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(widget->metaObject()->className()));
        }
        QVERIFY(controls >= 9);
    }

    // A chosen device that is missing fails as any port does: "COM2 Error", and under it the
    // device, the reason and what to do.
    void aMissingChosenDeviceIsExplained() {
        NoPortVariables unset;
        QTemporaryDir folder;
        QCOMPARE(WritePortFile(
                     folder.filePath(QStringLiteral("varn-scope/ports.conf")).toStdString(),
                     {{"COM1", kMissing.toStdString() + "1"}, {"COM2", kMissing.toStdString()}}),
                 "");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        const auto restore = qScopeGuard([&] { qputenv("XDG_CONFIG_HOME", oldConfig); });
        QStringList messages;
        TForm1 window([&](MessageKind kind, const QString& text, const QString& details) {
            QCOMPARE(kind, MessageKind::Port);
            messages << text << details;
        });
        const QString remedy =
            QStringLiteral("Connect the device, or choose its port with varn-scope --choose-port; "
                           "varn-scope-capture --list-ports lists the serial ports there are.");
        QCOMPARE(messages,
                 (QStringList{
                     "COM2 Error",
                     "Cannot open " + kMissing + ": No such file or directory.\n\n" + remedy,
                     "COM1 Error",
                     "Cannot open " + kMissing + "1: No such file or directory.\n\n" + remedy}));
    }
};

QTEST_MAIN(PortChooserTest)
#include "PortChooserTest.moc"
