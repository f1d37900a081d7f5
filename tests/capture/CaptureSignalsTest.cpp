// varn-scope-capture's end as a standard tool's: a reader that goes away or stops reading,
// Ctrl-C in a shell loop, and signals it inherits ignored.
#include "CaptureRig.h"

#include "Launch.h"
#include "Pty.h"
#include "SimLog.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class CaptureSignalsTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A reader that goes away: as a standard tool, the capture stops without a word and dies by
    // SIGPIPE, with no fetch left under way and nothing armed, so that no ready byte comes for
    // the next program on the port.
    void closedPipe() {
        startSimulator();
        const QByteArray fifo = QFile::encodeName(path(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // Opened first, without waiting, so that the program's open for writing finds a reader.
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QProcess capture;
        capture.setStandardOutputFile(QFile::decodeName(fifo));
        startCapture(capture, {QStringLiteral("-n"), QStringLiteral("0")});
        char byte = 0;
        QVERIFY(
            QTest::qWaitFor([&] { return ::read(reader, &byte, 1) == 1; }, int(kPatience.count())));
        ::close(reader);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), int(SIGPIPE));
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
        // The simulator logs the last bytes in its own time: the fetch's final 0 may come after
        // the capture's end.
        awaitFetches(1);

        // Bytes of ours behind the capture's: once the device logged them, it logged all of its.
        const QByteArray device = QFile::encodeName(QFile::symLinkTarget(link()));
        const int port = ::open(device.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(port >= 0);
        const char startup[] = {65, char(128)};
        QCOMPARE(::write(port, startup, sizeof startup), qsizetype(sizeof startup));
        ::close(port);
        QList<QByteArray> lines;
        QVERIFY(QTest::qWaitFor(
            [&] {
                lines = LogLines(log());
                return lines.size() >= 2 && lines.last() == "rx 128";
            },
            int(kPatience.count())));
        const QList<QByteArray> sinceFetch = lines.mid(lines.lastIndexOf("rx 114"));
        QVERIFY2(!sinceFetch.contains("rx 113"), "the capture armed a block it never fetched");
    }

    // A reader that stops reading holds the capture up, but not against a signal: SIGTERM ends
    // a write that waits for room on standard output.
    void stalledReader() {
        startSimulator();
        const QByteArray fifo = QFile::encodeName(path(QStringLiteral("fifo")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        // The smallest pipe there is: the first csv block (some 12 kB) does not fit.
        ::fcntl(reader, F_SETPIPE_SZ, 4096);
        QProcess capture;
        capture.setStandardOutputFile(QFile::decodeName(fifo));
        startCapture(capture, {QStringLiteral("-n"), QStringLiteral("0"), QStringLiteral("-f"),
                               QStringLiteral("csv")});
        QVERIFY(QTest::qWaitFor([&] { return FetchedBlocks(log()).size() >= 1; },
                                int(kPatience.count())));
        ::kill(pid_t(capture.processId()), SIGTERM);
        const bool ended = capture.waitForFinished(int(kPatience.count()));
        ::close(reader);
        QVERIFY2(ended, "a write to a reader that does not read held off SIGTERM");
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), int(SIGTERM));
    }

    // Ctrl-C in a shell loop stops the loop, as it does for any standard tool: the shell goes
    // on only when its child did not die by SIGINT.
    void shellLoopStopsOnCtrlC() {
        startSimulator();
        Pty pty;
        QProcess shell;
        // A loop that went on has a second capture running under the shell: the shell's whole
        // session goes with a failed test, not only the shell.
        const auto endSession = qScopeGuard([&shell] {
            if (shell.state() != QProcess::NotRunning)
                ::kill(-pid_t(shell.processId()), SIGKILL);
        });
        startOnTerminal(
            shell, pty,
            QStringList{QStringLiteral("bash"), QStringLiteral("-c"),
                        QStringLiteral("for n in 1 2; do \"$@\" -o \"$0/loop$n-%d.dat\"; "
                                       "done; echo the loop went on"),
                        path(QStringLiteral("out"))} +
                ProgramCommand(kCapture, {QStringLiteral("--port"), link(), QStringLiteral("-n"),
                                          QStringLiteral("0")}));
        QVERIFY(QTest::qWaitFor([&] { return written(QStringLiteral("loop1-")) > 0; },
                                int(kPatience.count())));
        pty.write("\x03");
        QVERIFY2(shell.waitForFinished(int(kPatience.count())), "the loop went on");
        QCOMPARE(shell.exitStatus(), QProcess::CrashExit);
        QCOMPARE(shell.exitCode(), int(SIGINT));
        QVERIFY(shell.readAllStandardOutput().isEmpty());
        QCOMPARE(written(QStringLiteral("loop2-")), 0);
    }

    // A signal the capture inherits ignored stays ignored: Ctrl-C on the terminal of a script's
    // background job (which the shell starts with SIGINT ignored), or the hang-up that nohup
    // guards against. The capture goes on taking blocks until SIGTERM, and then dies by it.
    void inheritedIgnoreIsKept_data() {
        QTest::addColumn<bool>("nohup");
        QTest::newRow("background job, Ctrl-C") << false;
        QTest::newRow("nohup, kill -HUP") << true;
    }
    void inheritedIgnoreIsKept() {
        QFETCH(bool, nohup);
        startSimulator();
        Pty pty;
        QProcess capture;
        const QStringList command =
            ProgramCommand(kCapture, {QStringLiteral("--port"), link(), QStringLiteral("-n"),
                                      QStringLiteral("0"), QStringLiteral("-q"),
                                      QStringLiteral("-o"), out(QStringLiteral("b-%d.dat"))});
        if (nohup)
            startOnTerminal(capture, pty, QStringList{QStringLiteral("nohup")} + command);
        else
            startOnTerminal(capture, pty, command, SIGINT);
        QVERIFY(QTest::qWaitFor([&] { return written(QStringLiteral("b-")) > 0; },
                                int(kPatience.count())));
        if (nohup)
            ::kill(pid_t(capture.processId()), SIGHUP);
        else
            pty.write("\x03");
        const qsizetype before = written(QStringLiteral("b-"));
        QVERIFY2(QTest::qWaitFor([&] { return written(QStringLiteral("b-")) >= before + 2; },
                                 int(kPatience.count())),
                 "it stopped taking blocks");
        QCOMPARE(capture.state(), QProcess::Running);
        ::kill(pid_t(capture.processId()), SIGTERM);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), int(SIGTERM));
    }
};

QTEST_GUILESS_MAIN(CaptureSignalsTest)
#include "CaptureSignalsTest.moc"
