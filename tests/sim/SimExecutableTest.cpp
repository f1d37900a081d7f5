// varn-scope-sim as a user runs it: its output, its link, its log, its options and its exit.
#include "HostCycle.h"
#include "Launch.h"
#include "PortSelection.h"
#include "Pty.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// The next line of standard output without its line end; empty when none came in time.
QString ReadLine(QProcess& process) {
    QDeadlineTimer deadline(5s);
    while (!process.canReadLine() && !deadline.hasExpired())
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class SimExecutableTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    QString link() const { return dir_.filePath(QStringLiteral("com2")); }

    void start(QProcess& sim, const QStringList& arguments) {
        QVERIFY(dir_.isValid());
        StartProgram(sim, QStringLiteral(VARN_SIM_EXECUTABLE), arguments);
        QVERIFY2(sim.waitForStarted(5000), qPrintable(sim.errorString()));
    }

    static void finish(QProcess& sim, int signal) {
        ::kill(pid_t(sim.processId()), signal);
        QVERIFY(sim.waitForFinished(5000));
        // Its link removed, it ends by the signal, as every program of the project does.
        QCOMPARE(sim.exitStatus(), QProcess::CrashExit);
        QCOMPARE(sim.exitCode(), signal);
    }

private slots:
    void cleanup() { CLOSECOM(); }

    void servesItsLinkAndCleansUpOnSignal_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void servesItsLinkAndCleansUpOnSignal() {
        QFETCH(int, signal);
        const QString log = dir_.filePath(QStringLiteral("bytes.log"));
        QProcess sim;
        start(sim, {QStringLiteral("--link"), link(), QStringLiteral("--log"), log});

        const QString path = ReadLine(sim);
        QVERIFY2(path.startsWith(u"/dev/"), qPrintable(path));
        QCOMPARE(QFileInfo(link()).symLinkTarget(), path);

        // The host finds the device through the link, and the log shows what it sent.
        PortMapping mapping("COM2", link());
        QCOMPARE(OPENCOM(kCom2StartupSettings), 1);
        SendStartupCommand();
        QTRY_COMPARE_WITH_TIMEOUT(Contents(log), QByteArray("rx 65\nrx 128\n"), 5000);
        CLOSECOM();

        finish(sim, signal);
        QVERIFY(!QFileInfo(link()).isSymLink());
    }

    void replugsAfterHangingUp() {
        QProcess sim;
        start(sim, {QStringLiteral("--link"), link(), QStringLiteral("--fault"),
                    QStringLiteral("hangup-after=20"), QStringLiteral("--replug-after"),
                    QStringLiteral("200")});
        QVERIFY(!ReadLine(sim).isEmpty());
        PortMapping mapping("COM2", link());
        QCOMPARE(OPENCOM(kCom2StartupSettings), 1);

        Arm(0);
        QCOMPARE(PollUntilReady(), PollResult::Broken);
        const QString replugged = ReadLine(sim);
        QVERIFY2(replugged.startsWith(u"/dev/"), qPrintable(replugged));
        QCOMPARE(QFileInfo(link()).symLinkTarget(), replugged);
        // A fresh device: the fault does not come back.
        QCOMPARE(ArmUntilPolled(), PollResult::Fetched);

        finish(sim, SIGTERM);
    }

    void rejectsBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")};
        QTest::newRow("unknown fault")
            << QStringList{QStringLiteral("--fault"), QStringLiteral("sleepy")};
        QTest::newRow("fault without its count")
            << QStringList{QStringLiteral("--fault"), QStringLiteral("silent-after=")};
        QTest::newRow("rate not a number")
            << QStringList{QStringLiteral("--baud"), QStringLiteral("fast")};
        QTest::newRow("rate zero") << QStringList{QStringLiteral("--baud"), QStringLiteral("0")};
        QTest::newRow("rate not a number at all")
            << QStringList{QStringLiteral("--baud"), QStringLiteral("nan")};
        QTest::newRow("endless frequency")
            << QStringList{QStringLiteral("--a-freq"), QStringLiteral("inf")};
        QTest::newRow("unknown wave")
            << QStringList{QStringLiteral("--a-wave"), QStringLiteral("sawtooth")};
        QTest::newRow("negative noise")
            << QStringList{QStringLiteral("--b-noise"), QStringLiteral("-3")};
        QTest::newRow("duty above 100")
            << QStringList{QStringLiteral("--a-duty"), QStringLiteral("101")};
        QTest::newRow("low without high")
            << QStringList{QStringLiteral("--b-low"), QStringLiteral("20")};
        QTest::newRow("high below low")
            << QStringList{QStringLiteral("--a-low"), QStringLiteral("200"),
                           QStringLiteral("--a-high"), QStringLiteral("100")};
        QTest::newRow("endless rise time")
            << QStringList{QStringLiteral("--a-rise"), QStringLiteral("inf")};
        QTest::newRow("value missing") << QStringList{QStringLiteral("--link")};
        QTest::newRow("stray argument") << QStringList{QStringLiteral("extra")};
    }
    void rejectsBadOptions() {
        QFETCH(QStringList, arguments);
        QProcess sim;
        start(sim, arguments);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 2);
        QVERIFY(sim.readAllStandardOutput().isEmpty());
        QVERIFY(!sim.readAllStandardError().isEmpty());
    }

    // Help and version name the program as it is installed, whatever path started it, as the
    // other programs do.
    void helpAndVersionNameTheProgram_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("--help") << "--help" << QByteArray("Usage: varn-scope-sim [options]\n");
        QTest::newRow("--version")
            << "--version" << QByteArray("varn-scope-sim " VARN_VERSION "\n");
    }
    void helpAndVersionNameTheProgram() {
        QFETCH(QString, option);
        QFETCH(QByteArray, firstLine);
        QProcess sim;
        start(sim, {option});
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim.exitCode(), 0);
        const QByteArray output = sim.readAllStandardOutput();
        QCOMPARE(output.left(output.indexOf('\n') + 1), firstLine);
        QVERIFY(sim.readAllStandardError().isEmpty());
    }

    void helpNamesEveryOption() {
        QProcess sim;
        start(sim, {QStringLiteral("--help")});
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        const QByteArray help = sim.readAllStandardOutput();
        for (const char* option :
             {"--link",         "--log",          "--baud",   "--fault",       "silent-after=N",
              "hangup-after=N", "noise",          "flood",    "interleave",    "short-block",
              "--replug-after", "--a-wave",       "--a-freq", "--a-amplitude", "--a-offset",
              "--a-noise",      "--b-wave",       "--b-freq", "--b-amplitude", "--b-offset",
              "--b-noise",      "--digital-freq", "--a-low",  "--a-high",      "--a-duty",
              "--a-rise",       "--b-low",        "--b-high", "--b-duty",      "--b-rise"})
            QVERIFY2(help.contains(option), option);
    }
};

QTEST_GUILESS_MAIN(SimExecutableTest)
#include "SimExecutableTest.moc"
