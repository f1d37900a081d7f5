// varn-scope holding its port: a second copy is kept out while the first runs, and however the
// first ends, nothing of its claim is left behind, so the next copy opens the port at once;
// only a SIGKILL leaves the terminal's exclusive-use flag to whoever else holds it open.
#include "Launch.h"
#include "Pty.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kPatience = 20s;
const QByteArray kStartupCommand("\x41\x80");

// A device on a pseudo-terminal whose device end only the program holds, as with a real port:
// when the program ends, nothing else keeps the terminal open.
class Device {
public:
    Device() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            qFatal("cannot open a pseudo-terminal");
        path_ = QString::fromLocal8Bit(::ptsname(master_));
    }
    ~Device() { ::close(master_); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    QString path() const { return path_; }

    // The master keeps the terminal, so its flags live on after the device end's last close.
    std::optional<bool> exclusive() const { return TerminalExclusive(path_); }

    // Everything the program sends until `bytes` came, or until the patience runs out.
    QByteArray awaitReceived(const QByteArray& bytes) {
        QByteArray received;
        const QDeadlineTimer deadline(kPatience);
        while (!received.contains(bytes) && !deadline.hasExpired()) {
            pollfd ready{master_, POLLIN, 0};
            // Without the device end open the master only reports a hang-up.
            if (::poll(&ready, 1, 50) > 0 && (ready.revents & POLLIN)) {
                char buffer[256];
                if (const ssize_t n = ::read(master_, buffer, sizeof buffer); n > 0)
                    received.append(buffer, n);
            } else {
                QTest::qWait(20);
            }
        }
        return received;
    }

private:
    int master_ = -1;
    QString path_;
};

// Files named like serial lock files in the places programs put them.
QStringList LockFiles() {
    QStringList found;
    for (const QString& folder :
         {QStringLiteral("/run/lock"), QStringLiteral("/var/lock"), QDir::tempPath()})
        for (const QString& name : QDir(folder).entryList({QStringLiteral("LCK..*")}, QDir::Files))
            found << folder + u'/' + name;
    return found;
}

} // namespace

class PortClaimTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    void start(QProcess& program, const Device& device) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("VARN_COM2"), device.path());
        environment.insert(QStringLiteral("VARN_COM1"), dir_.filePath(QStringLiteral("no-com1")));
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir_.path());
        StartProgram(program, QStringLiteral(VARN_SCOPE_EXECUTABLE));
        QVERIFY2(program.waitForStarted(int(kPatience.count())), qPrintable(program.errorString()));
    }

    static QByteArray awaitStandardError(QProcess& program, const QByteArray& text) {
        QByteArray seen;
        const QDeadlineTimer deadline(kPatience);
        while (!seen.contains(text) && program.state() == QProcess::Running &&
               !deadline.hasExpired()) {
            program.waitForReadyRead(100);
            seen += program.readAllStandardError();
        }
        return seen;
    }

    static void stop(QProcess& program) {
        program.kill();
        program.waitForFinished(int(kPatience.count()));
    }

private slots:
    void nextCopyOpensThePortHoweverTheFirstEnded_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("exclusiveLeft");
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        // No program can act on it; the kernel drops the lock, but the flag only at the
        // terminal's last close.
        QTest::newRow("SIGKILL") << SIGKILL << true;
    }
    void nextCopyOpensThePortHoweverTheFirstEnded() {
        QFETCH(int, signal);
        QFETCH(bool, exclusiveLeft);
        QVERIFY(dir_.isValid());
        const QStringList locksBefore = LockFiles();
        Device device;

        QProcess first;
        start(first, device);
        QVERIFY(device.awaitReceived(kStartupCommand).contains(kStartupCommand));
        const std::optional<bool> whileRunning = device.exclusive();

        // A second copy meanwhile gets "COM2 Error" and says why on standard error.
        QProcess second;
        start(second, device);
        const QByteArray why = awaitStandardError(second, "close that program)");
        QVERIFY2(why.contains("varn-scope: COM2: cannot open " + device.path().toLocal8Bit() +
                              ": Device or resource busy (another program is using it; close "
                              "that program)"),
                 why.constData());
        stop(second);

        ::kill(pid_t(first.processId()), signal);
        QVERIFY(first.waitForFinished(int(kPatience.count())));
        // Ended by the signal itself, the port let go of first.
        QCOMPARE(first.exitStatus(), QProcess::CrashExit);
        QCOMPARE(first.exitCode(), signal);
        QCOMPARE(LockFiles(), locksBefore);
        const std::optional<bool> afterEnd = device.exclusive();

        // Only root passes a flag left behind.
        if (!exclusiveLeft || ::geteuid() == 0) {
            QProcess next;
            start(next, device);
            QVERIFY(device.awaitReceived(kStartupCommand).contains(kStartupCommand));
            QVERIFY2(!next.readAllStandardError().contains("cannot open"),
                     "the next copy could not open the port");
            stop(next);
        }
        if (!whileRunning || !afterEnd)
            QSKIP(kNoExclusiveFlag);
        QVERIFY(*whileRunning);
        QCOMPARE(*afterEnd, exclusiveLeft);
    }

    // A hang-up the window was started with ignored (nohup) stays ignored: of a SIGHUP and then
    // a SIGTERM, the second ends it.
    void inheritedIgnoreIsKept() {
        Device device;
        QProcess window;
        window.setChildProcessModifier([] { ::signal(SIGHUP, SIG_IGN); });
        start(window, device);
        QVERIFY(device.awaitReceived(kStartupCommand).contains(kStartupCommand));
        ::kill(pid_t(window.processId()), SIGHUP);
        ::kill(pid_t(window.processId()), SIGTERM);
        QVERIFY(window.waitForFinished(int(kPatience.count())));
        QCOMPARE(window.exitStatus(), QProcess::CrashExit);
        QCOMPARE(window.exitCode(), int(SIGTERM));
    }
};

QTEST_GUILESS_MAIN(PortClaimTest)
#include "PortClaimTest.moc"
