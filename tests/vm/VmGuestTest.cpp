// varn-scope on real serial drivers, run inside a test guest of scripts/vm: the 8250 UART's
// ttyS1 and an FTDI adapter on ftdi_sio, each wired to a simulator on the host, the adapter
// unplugged, plugged back in (in its socket or another) or swapped for another through QEMU's
// monitor; and the port list of such a machine.
#include "ProgramScreen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <cstdlib>

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <linux/serial_core.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How soon the adapter, back in its socket, must be used again (on an emulated guest, as much
// longer as everything there is).
const auto kBackInUse = Patience(2s);
// How long a stranger in the adapter's place is watched: a few of the program's reopen tries.
constexpr auto kStrangerWatch = 3s;
// After an unplug, time for the program to notice and for a broken block to show if it would.
constexpr auto kAfterUnplug = 1s;

const QByteArray kStartupCommand("rx 65\nrx 128\n");
const QString kStartupLine = QStringLiteral("19200 bit/s, 2 stop bits");
const QString kUart = QStringLiteral("/dev/ttyS1");
const QString kUsb = QStringLiteral("/dev/ttyUSB0");
// udev's name for QEMU's FTDI adapter with a serial number.
QString ById(const QString& serial) {
    return QStringLiteral("/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_%1-if00-port0").arg(serial);
}

// What the host left for the tests: each simulator's byte log and line settings, by name.
QString Work(const QString& name) {
    return qEnvironmentVariable("VARN_VM_WORK") + u'/' + name;
}

// One simulator's byte log, from a mark on.
class SimLog {
public:
    explicit SimLog(const QString& name)
        : path_(Work(name + QStringLiteral(".log"))) {
        mark();
    }
    // Forgets what the log holds so far, up to its last whole line.
    void mark() { from_ = Contents(path_).lastIndexOf('\n') + 1; }
    QByteArray since() const { return Contents(path_).mid(from_); }
    bool received() const { return since().contains("rx "); }

private:
    QString path_;
    qsizetype from_ = 0;
};

// The line settings the guest last set on a simulator's terminal, as the host recorded them.
QString LastLine(const QString& name) {
    const QList<QByteArray> lines =
        Contents(Work(name + QStringLiteral(".line"))).trimmed().split('\n');
    return QString::fromLatin1(lines.last());
}

// The samples of the last whole fetch before the one under way, if one is under way.
std::optional<QByteArray> FetchUnderWay(const QByteArray& log) {
    const qsizetype fetch = log.lastIndexOf("rx 114\n");
    if (fetch < 0 || LastFetchedSamples(log))
        return std::nullopt;
    return LastFetchedSamples(log.left(fetch));
}

// Sends one command to QEMU's monitor through the port the host listens on; empty when it
// was done, otherwise the monitor's answer.
QString Monitor(const QString& command) {
    const QString wanted = qEnvironmentVariable("VARN_VM_MONITOR");
    for (const QFileInfo& port : QDir(QStringLiteral("/sys/class/virtio-ports"))
                                     .entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (Contents(port.filePath() + QStringLiteral("/name")).trimmed() != wanted.toLatin1())
            continue;
        const int fd = ::open(
            QFile::encodeName(QStringLiteral("/dev/") + port.fileName()).constData(), O_RDWR);
        if (fd < 0)
            return QStringLiteral("cannot open the monitor's port");
        const QByteArray line = command.toUtf8() + '\n';
        QByteArray answer;
        char c = 0;
        if (::write(fd, line.constData(), size_t(line.size())) == line.size())
            while (::read(fd, &c, 1) == 1 && c != '\n')
                answer.append(c);
        ::close(fd);
        return answer.startsWith("0\t") ? QString() : QString::fromUtf8(answer);
    }
    return QStringLiteral("no monitor port %1").arg(wanted);
}

QString PlugAdapter(const QString& id, int usbPort, const QString& serial) {
    return Monitor(
        QStringLiteral("device_add usb-serial,bus=xhci.0,port=%1,chardev=%2,id=%2,serial=%3")
            .arg(usbPort)
            .arg(id, serial));
}

// Serial ports belong to the group dialout, as udev makes them.
void GiveToDialout(const QString& device) {
    if (const group* dialout = ::getgrnam("dialout")) {
        const QByteArray path = QFile::encodeName(device);
        if (::chown(path.constData(), 0, dialout->gr_gid) == 0)
            ::chmod(path.constData(), 0660);
    }
}

// Opens `device` as a normal user of the group dialout; empty when that worked, otherwise
// why not.
QString OpenAsUser(const QString& device) {
    const group* dialout = ::getgrnam("dialout");
    QProcess stty;
    stty.start(QStringLiteral("setpriv"),
               {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--groups=%1").arg(dialout ? dialout->gr_gid : 20),
                QStringLiteral("stty"), QStringLiteral("-F"), device});
    if (!stty.waitForFinished(int(kPatience.count())))
        return QStringLiteral("stty did not finish");
    if (stty.exitStatus() == QProcess::NormalExit && stty.exitCode() == 0)
        return {};
    const QString why = QString::fromLocal8Bit(stty.readAllStandardError()).trimmed();
    return why.isEmpty() ? QStringLiteral("stty failed") : why;
}

// What drives a tty device: the UART type of a serial core port (the 8250 driver's), otherwise
// the kernel driver, as sysfs names them.
QString Hardware(const QString& device) {
    const QString tty = QStringLiteral("/sys/class/tty/") + QFileInfo(device).fileName();
    if (const QByteArray type = Contents(tty + QStringLiteral("/type")).trimmed(); !type.isEmpty())
        return type == QByteArray::number(PORT_16550A) ? QStringLiteral("16550A")
                                                       : QStringLiteral("UART type ") + type;
    return QFileInfo(QFileInfo(tty + QStringLiteral("/device/driver")).symLinkTarget()).fileName();
}

// The blocks of every whole fetch in a simulator's log, in order.
QList<QByteArray> WholeFetches(const QByteArray& log) {
    static const QByteArray start("rx 114\n");
    QList<QByteArray> blocks;
    for (qsizetype at = log.indexOf(start); at >= 0;) {
        const qsizetype next = log.indexOf(start, at + start.size());
        if (const auto samples = LastFetchedSamples(log.mid(at, next < 0 ? -1 : next - at)))
            blocks.append(*samples);
        at = next;
    }
    return blocks;
}

bool LowLatency(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    serial_struct serial{};
    const bool read = fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0;
    if (fd >= 0)
        ::close(fd);
    return read && (serial.flags & ASYNC_LOW_LATENCY);
}

} // namespace

// The last whole block the plot showed, and the plot then.
struct Shown {
    QByteArray block;
    QImage plot;
};

class VmGuestTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    ProgramScreen screen_;

    QString path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

    // The program on its own X server with COM2 at `port` (its default when empty), up to its
    // start-up command on `log`; with `config` as its XDG_CONFIG_HOME when given.
    void startProgram(const QString& port, const SimLog& log, const QString& config = {}) {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VARN_VM_WORK"),
                 "not in a test guest: scripts/vm runs these tests");
        if (const QString tool = ProgramScreen::missingTool(); !tool.isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString server = screen_.startServer();
        QVERIFY2(server.isEmpty(), qPrintable(server));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VARN_COM2"));
        if (!port.isEmpty())
            environment.insert(QStringLiteral("VARN_COM2"), port);
        // Never the guest's console, should COM2 fail.
        environment.insert(QStringLiteral("VARN_COM1"), path("no-com1"));
        if (!config.isEmpty())
            environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        const QString shown =
            screen_.startProgram(QStringLiteral(VARN_SCOPE_EXECUTABLE), environment, dir_->path());
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY2(Await([&] { return log.since().contains(kStartupCommand); }),
                 qPrintable(QStringLiteral("no start-up command: ") +
                            QString::fromLocal8Bit(screen_.program().readAllStandardError())));
    }

    // Save writes `samples`; the window answers.
    void savesOnly(const QByteArray& samples) {
        QFile::remove(path("Output.dat"));
        screen_.click(kSaveButton);
        const QByteArray expected = SampleFile(samples);
        Await([&] { return Contents(path("Output.dat")) == expected; });
        QVERIFY2(Contents(path("Output.dat")) == expected,
                 "Output.dat is not the last whole block");
    }

    // Waits for a whole fetch on `log` and its curve on the plot; false when none came.
    bool awaitDrawnFetch(const SimLog& log, Shown& shown) {
        std::optional<QByteArray> samples;
        if (!Await([&] { return (samples = LastFetchedSamples(log.since())).has_value(); })) {
            qWarning("no whole fetch in the simulator's log");
            return false;
        }
        if (const QString curve = AwaitCurve([&] { return screen_.plot(); }, *samples);
            !curve.isEmpty()) {
            qWarning("%s", qPrintable(curve));
            return false;
        }
        shown = {*samples, screen_.plot()};
        return true;
    }

    // Unplugs the adapter `id`; true once `name` no longer leads to a device.
    bool unplug(const QString& id, const QString& name) {
        const QString refused = Monitor(QStringLiteral("device_del ") + id);
        if (!refused.isEmpty())
            qWarning("device_del %s: %s", qPrintable(id), qPrintable(refused));
        return refused.isEmpty() && Await([&] { return !QFileInfo::exists(name); });
    }

    // Plugs the adapter back in and expects the program to use it again within kBackInUse of
    // its return under `name`, with the start-up line settings.
    void plugBackAndExpectUse(const QString& name, const QString& serial, SimLog& log) {
        log.mark();
        const QString refused = PlugAdapter(QStringLiteral("adapter"), 1, serial);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY2(Await([&] { return QFileInfo::exists(name); }), "the adapter did not come back");
        QElapsedTimer back;
        back.start();
        QVERIFY2(Await([&] { return log.received(); }),
                 "the adapter, back in its socket, is never used again");
        qInfo("the adapter was used again %lld ms after its return", back.elapsed());
        QVERIFY2(back.elapsed() <= std::chrono::milliseconds(kBackInUse).count(),
                 qPrintable(QStringLiteral("the adapter was used again only %1 ms after its return")
                                .arg(back.elapsed())));
        QCOMPARE(LastLine(QStringLiteral("adapter")), kStartupLine);
    }

    // After an unplug: no fetch ends, the plot keeps the last whole block (`shown`, unless
    // another ended since), and Save writes it.
    void keepsTheLastWholeBlock(const SimLog& log, Shown& shown) {
        QTest::qWait(int(std::chrono::milliseconds(kAfterUnplug).count()));
        const QByteArray bytes = log.since();
        const auto cut = FetchUnderWay(bytes);
        const auto last = cut ? cut : LastFetchedSamples(bytes);
        QVERIFY2(last, "no whole block before the unplug");
        if (*last == shown.block) {
            QVERIFY2(screen_.plot() == shown.plot, "the plot changed after the unplug");
        } else {
            const QString curve = AwaitCurve([&] { return screen_.plot(); }, *last);
            QVERIFY2(curve.isEmpty(), qPrintable(curve));
            shown = {*last, screen_.plot()};
        }
        savesOnly(shown.block);
    }

private slots:
    void cleanup() {
        screen_.stop();
        dir_.reset();
    }

    void holdsThePortAlone_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("simulator");
        QTest::addColumn<QString>("hardware");
        QTest::addColumn<bool>("console");
        QTest::addColumn<bool>("terminate");
        const QString uart = QStringLiteral("uart");
        const QString adapter = QStringLiteral("adapter");
        const QString uartDriver = QStringLiteral("16550A");
        const QString usbDriver = QStringLiteral("ftdi_sio");
        QTest::newRow("ttyS1, window closed")
            << QString() << kUart << uart << uartDriver << false << false;
        QTest::newRow("ttyS1, terminated")
            << QString() << kUart << uart << uartDriver << false << true;
        // The kernel drops TIOCEXCL only at the last close, which a console holding the port
        // never lets happen: a flag the program set must not outlive it.
        QTest::newRow("ttyS1 held by a console, window closed")
            << QString() << kUart << uart << uartDriver << true << false;
        QTest::newRow("ttyS1 held by a console, terminated")
            << QString() << kUart << uart << uartDriver << true << true;
        QTest::newRow("ttyUSB0, window closed")
            << kUsb << kUsb << adapter << usbDriver << false << false;
        QTest::newRow("ttyUSB0, terminated")
            << kUsb << kUsb << adapter << usbDriver << false << true;
    }
    // The default COM2 (ttyS1 on the 8250 driver) or an adapter on ftdi_sio: the start-up
    // command at the start-up line settings, a whole fetch drawn and saved, the port the
    // program's alone while it runs, and free for a normal user once it ended, also when a
    // console holds the same port open.
    void holdsThePortAlone() {
        QFETCH(QString, port);
        QFETCH(QString, device);
        QFETCH(QString, simulator);
        QFETCH(QString, hardware);
        QFETCH(bool, console);
        QFETCH(bool, terminate);
        if (!QFileInfo::exists(device))
            QSKIP(qPrintable(device + QStringLiteral(" is not in this guest")));
        QCOMPARE(Hardware(device), hardware);
        GiveToDialout(device);
        int held = -1;
        if (console)
            held = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const auto release = qScopeGuard([held] {
            if (held >= 0)
                ::close(held);
        });
        SimLog log(simulator);
        startProgram(port, log);
        if (QTest::currentTestFailed() || !dir_)
            return;
        QCOMPARE(LastLine(simulator), kStartupLine);
        QVERIFY2(LowLatency(device), "the port is not in low-latency mode");
        const QString meanwhile = OpenAsUser(device);
        QVERIFY2(meanwhile.contains(QStringLiteral("busy")),
                 qPrintable(QStringLiteral("another user's open while the program runs: ") +
                            (meanwhile.isEmpty() ? QStringLiteral("succeeded") : meanwhile)));

        screen_.click(kStartButton);
        Shown shown;
        QVERIFY(awaitDrawnFetch(log, shown));
        savesOnly(shown.block);
        if (QTest::currentTestFailed())
            return;

        if (terminate)
            screen_.program().terminate();
        else
            screen_.closeWindow();
        QVERIFY2(screen_.program().waitForFinished(int(kPatience.count())),
                 "the program does not end");
        const QString after = OpenAsUser(device);
        QVERIFY2(after.isEmpty(),
                 qPrintable(QStringLiteral("a normal user cannot open the port after the "
                                           "program ended: ") +
                            after));
    }

    void followsTheAdapter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("strangerPort");
        QTest::addColumn<QString>("strangerSerial");
        const QString own = QStringLiteral("A1234567");
        const QString other = QStringLiteral("B7654321");
        QTest::newRow("ttyUSB0") << kUsb << own << 1 << other;
        QTest::newRow("by-id") << ById(own) << own << 1 << other;
        // A link of the user's own to /dev/ttyUSB0 (empty name), which stays while the adapter
        // comes and goes: the adapter behind it decides, not the link's age or time stamps.
        QTest::newRow("own link") << QString() << own << 1 << other;
        // Most CH340 and PL2303 adapters have none: vendor and product alone would take any
        // adapter of the model for this one, so the USB socket has to tell them apart.
        QTest::newRow("no serial number") << kUsb << QString() << 2 << QString();
    }
    // With Auto on, the adapter is unplugged in the middle of a fetch: nothing of the broken
    // block is drawn or saved and the window answers; plugged back in, it is used again at
    // once. Unplugged again and another adapter put in its place: that one is never opened.
    // With the stranger gone and the adapter back, the program goes on with it.
    void followsTheAdapter() {
        QFETCH(QString, name);
        QFETCH(QString, serial);
        QFETCH(int, strangerPort);
        QFETCH(QString, strangerSerial);
        if (qEnvironmentVariable("VARN_VM_ADAPTER_SERIAL") != serial || !QFileInfo::exists(kUsb))
            QSKIP("this guest has not that adapter");
        QTemporaryDir linkDir;
        const bool ownLink = name.isEmpty();
        if (ownLink) {
            name = linkDir.filePath(QStringLiteral("scope"));
            QVERIFY(QFile::link(kUsb, name));
        }
        QVERIFY2(QFileInfo::exists(name), qPrintable(name + QStringLiteral(" is missing")));
        SimLog log(QStringLiteral("adapter"));
        SimLog stranger(QStringLiteral("stranger"));
        startProgram(name, log);
        if (QTest::currentTestFailed() || !dir_)
            return;
        screen_.click(kAutoButton);

        Shown shown;
        QVERIFY(awaitDrawnFetch(log, shown));
        QVERIFY2(Await([&] { return FetchUnderWay(log.since()).has_value(); }),
                 "no next fetch began");
        QVERIFY(unplug(QStringLiteral("adapter"), name));
        QVERIFY2(FetchUnderWay(log.since()), "the fetch was over before the unplug");
        keepsTheLastWholeBlock(log, shown);
        if (QTest::currentTestFailed())
            return;

        plugBackAndExpectUse(name, serial, log);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(awaitDrawnFetch(log, shown), "no whole block after the adapter came back");

        QVERIFY(unplug(QStringLiteral("adapter"), name));
        keepsTheLastWholeBlock(log, shown);
        if (QTest::currentTestFailed())
            return;
        stranger.mark();
        const QString refused =
            PlugAdapter(QStringLiteral("stranger"), strangerPort, strangerSerial);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY2(Await([] { return QFileInfo::exists(kUsb); }), "the other adapter did not appear");
        // A link touched meanwhile is still the same link.
        if (ownLink)
            QCOMPARE(QProcess::execute(QStringLiteral("touch"), {QStringLiteral("-h"), name}), 0);
        QTest::qWait(int(std::chrono::milliseconds(kStrangerWatch).count()));
        QVERIFY2(!stranger.received(), "the other adapter was opened and sent bytes");
        QVERIFY2(screen_.plot() == shown.plot, "the plot changed while the adapter was away");
        savesOnly(shown.block);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(unplug(QStringLiteral("stranger"), kUsb));
        plugBackAndExpectUse(name, serial, log);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(awaitDrawnFetch(log, shown), "no whole block after the adapter came back");
    }

    // A long capture from the command line, the adapter unplugged in the middle of a fetch and
    // plugged back in: the capture goes on with it, and every file it wrote is one whole block
    // the device sent, none of the one that broke off.
    void captureFollowsTheAdapter() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VARN_VM_WORK"),
                 "not in a test guest: scripts/vm runs these tests");
        const QString serial = qEnvironmentVariable("VARN_VM_ADAPTER_SERIAL");
        if (serial.isEmpty() || !QFileInfo::exists(kUsb))
            QSKIP("this guest has no adapter with a serial number");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        constexpr int kBlocks = 4;
        SimLog log(QStringLiteral("adapter"));
        QProcess capture;
        capture.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        capture.start(QStringLiteral(VARN_CAPTURE_EXECUTABLE),
                      {QStringLiteral("--port"), kUsb, QStringLiteral("--count"),
                       QString::number(kBlocks), QStringLiteral("--timeout"), QStringLiteral("60"),
                       QStringLiteral("-o"), out.filePath(QStringLiteral("block-%d.dat"))});
        QVERIFY2(capture.waitForStarted(int(kPatience.count())), qPrintable(capture.errorString()));
        const auto stop = qScopeGuard([&] {
            capture.kill();
            capture.waitForFinished();
        });

        QVERIFY2(Await([&] { return !WholeFetches(log.since()).isEmpty(); }),
                 "the capture fetched no block");
        QVERIFY2(Await([&] { return FetchUnderWay(log.since()).has_value(); }),
                 "no next fetch began");
        QVERIFY(unplug(QStringLiteral("adapter"), kUsb));
        QVERIFY2(FetchUnderWay(log.since()), "the fetch was over before the unplug");
        QTest::qWait(int(std::chrono::milliseconds(kAfterUnplug).count()));
        const QString refused = PlugAdapter(QStringLiteral("adapter"), 1, serial);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));

        QVERIFY2(capture.waitForFinished(int(std::chrono::milliseconds(3 * kPatience).count())),
                 "the capture did not end");
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), 0);
        const QList<QByteArray> fetched = WholeFetches(log.since());
        QVERIFY2(fetched.size() >= kBlocks, "fewer whole fetches than blocks");
        QStringList expected;
        for (int i = 1; i <= kBlocks; ++i)
            expected << QStringLiteral("block-%1.dat").arg(i);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
        for (const QString& file : expected) {
            const QByteArray contents = Contents(out.filePath(file));
            QVERIFY2(
                std::any_of(fetched.begin(), fetched.end(),
                            [&](const QByteArray& block) { return SampleFile(block) == contents; }),
                qPrintable(file + QStringLiteral(" is no whole block the device sent")));
        }
    }

    // The list of this machine's serial ports: the 8250 UART with its chip, the FTDI adapter
    // under udev's name with its ids and serial number; no pseudo-terminal, no UART slot of the
    // 8250 driver with no chip behind it.
    void listsThePorts() {
        const QString serial = qEnvironmentVariable("VARN_VM_ADAPTER_SERIAL");
        if (serial.isEmpty() || !QFileInfo::exists(kUsb) || !QFileInfo::exists(kUart) ||
            !QFileInfo::exists(ById(serial)))
            QSKIP("this guest has not both ports and udev's names");
        // A pseudo-terminal that is open while the list is made.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        const auto closeMaster = qScopeGuard([master] { ::close(master); });
        QStringList empty;
        for (const QFileInfo& tty : QDir(QStringLiteral("/sys/class/tty"))
                                        .entryInfoList({QStringLiteral("ttyS*")}, QDir::Dirs))
            if (Contents(tty.filePath() + QStringLiteral("/type")).trimmed() == "0")
                empty << QStringLiteral("/dev/") + tty.fileName();
        QVERIFY2(!empty.isEmpty(), "no empty UART slot in this guest to leave out");

        QProcess list;
        list.start(QStringLiteral(VARN_CAPTURE_EXECUTABLE), {QStringLiteral("--list-ports")});
        QVERIFY(list.waitForFinished(int(kPatience.count())));
        QCOMPARE(list.exitCode(), 0);
        const QString text = QString::fromUtf8(list.readAllStandardOutput());
        qInfo("%s", qPrintable(text));
        QStringList names;
        for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
            names << line.section(QStringLiteral("  "), 0, 0);
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("^/dev/ttyS1  16550A; driver "),
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(
                     QStringLiteral("^%1  \\(/dev/ttyUSB0\\) .*; USB 0403:6001, serial %2, "
                                    "interface 00, port \\d+-1; driver ftdi_sio$")
                         .arg(QRegularExpression::escape(ById(serial)), serial),
                     QRegularExpression::MultilineOption)),
                 qPrintable(text));
        for (const QString& name : names)
            QVERIFY2(!name.startsWith(QStringLiteral("/dev/pts/")) && !empty.contains(name),
                     qPrintable(name + QStringLiteral(" is listed")));

        list.start(
            QStringLiteral(VARN_CAPTURE_EXECUTABLE),
            {QStringLiteral("--list-ports"), QStringLiteral("--format"), QStringLiteral("jsonl")});
        QVERIFY(list.waitForFinished(int(kPatience.count())));
        QCOMPARE(list.exitCode(), 0);
        bool adapter = false;
        for (const QByteArray& line : list.readAllStandardOutput().split('\n')) {
            const QJsonObject port = QJsonDocument::fromJson(line).object();
            if (port.value(QStringLiteral("device")) != kUsb)
                continue;
            adapter = true;
            QCOMPARE(port.value(QStringLiteral("name")).toString(), ById(serial));
            const QJsonObject usb = port.value(QStringLiteral("usb")).toObject();
            QCOMPARE(usb.value(QStringLiteral("vendor_id")).toString(), QStringLiteral("0403"));
            QCOMPARE(usb.value(QStringLiteral("product_id")).toString(), QStringLiteral("6001"));
            QCOMPARE(usb.value(QStringLiteral("serial_number")).toString(), serial);
        }
        QVERIFY2(adapter, "no JSON line for the adapter");
    }

    // COM2 assigned in the mapping file to the adapter's by-id name, and no VARN_COM2: the
    // window fetches from the adapter, also after it was plugged into another USB socket, and
    // so does a capture started then.
    void mappingFileFollowsTheAdapter() {
        const QString serial = qEnvironmentVariable("VARN_VM_ADAPTER_SERIAL");
        const QString name = ById(serial);
        if (serial.isEmpty() || !QFileInfo::exists(name))
            QSKIP("this guest has no adapter with udev's name for it");
        QTemporaryDir config;
        QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("varn-scope"))));
        {
            QFile file(config.filePath(QStringLiteral("varn-scope/ports.conf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[ports]\nCOM2=" + QFile::encodeName(name) + "\n");
        }
        qunsetenv("VARN_COM2");
        SimLog log(QStringLiteral("adapter"));
        startProgram(QString(), log, config.path());
        if (QTest::currentTestFailed() || !dir_)
            return;
        // Armed every 500 ms, so that the adapter is used again as soon as it is back.
        screen_.click(kAutoButton);
        Shown shown;
        QVERIFY(awaitDrawnFetch(log, shown));

        // Another socket: another ttyUSB number may come, another by-path name does.
        QVERIFY(unplug(QStringLiteral("adapter"), name));
        log.mark();
        const QString refused = PlugAdapter(QStringLiteral("adapter"), 2, serial);
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QVERIFY2(Await([&] { return QFileInfo::exists(name); }), "the adapter did not come back");
        QVERIFY2(Await([&] { return log.received(); }),
                 "the adapter, back in another socket, is never used again");
        QVERIFY2(awaitDrawnFetch(log, shown), "no whole block from the adapter in its new socket");
        screen_.closeWindow();
        QVERIFY2(screen_.program().waitForFinished(int(kPatience.count())),
                 "the program does not end");

        log.mark();
        QProcess capture;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VARN_COM2"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        capture.setProcessEnvironment(environment);
        capture.start(QStringLiteral(VARN_CAPTURE_EXECUTABLE),
                      {QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("-o"),
                       path("block.dat")});
        QVERIFY(capture.waitForFinished(int(std::chrono::milliseconds(3 * kPatience).count())));
        QVERIFY2(capture.exitStatus() == QProcess::NormalExit && capture.exitCode() == 0,
                 capture.readAllStandardError().constData());
        const std::optional<QByteArray> fetched = LastFetchedSamples(log.since());
        QVERIFY2(fetched, "the capture fetched no block from the adapter");
        QCOMPARE(Contents(path("block.dat")), SampleFile(*fetched));
    }
};

QTEST_GUILESS_MAIN(VmGuestTest)
#include "VmGuestTest.moc"
