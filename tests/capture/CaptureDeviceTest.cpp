// varn-scope-capture against a varn-scope-sim that misbehaves: a trigger that never fires, a
// port that goes away or never opens, a device that takes no bytes; what it leaves the device in.
#include "CaptureRig.h"

#include "SampleFile.h"

#include "Launch.h"
#include "Pty.h"
#include "SimLog.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

class CaptureDeviceTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A trigger that never fires: the arm went out, no block came, status 3 once the timeout ran
    // out, and nothing was written. A device that goes away meanwhile and stays away is a
    // failed device, not a trigger that timed out.
    void timesOutOnATriggerThatNeverFires_data() {
        QTest::addColumn<bool>("deviceGoes");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("device stays") << false << 3 << QByteArray("no ready byte within 1.5 s");
        QTest::newRow("device gone while armed")
            << true << 1 << QByteArray("did not come back within 1.5 s");
    }
    void timesOutOnATriggerThatNeverFires() {
        QFETCH(bool, deviceGoes);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, error);
        startSimulator(); // input A peaks at 225, below the level
        QProcess capture;
        QElapsedTimer clock;
        clock.start();
        startCapture(capture, {QStringLiteral("--trigger"), QStringLiteral("rise-a"),
                               QStringLiteral("--level"), QStringLiteral("254"),
                               QStringLiteral("--timeout"), QStringLiteral("1.5"),
                               QStringLiteral("-o"), out(QStringLiteral("never.dat"))});
        const QByteArray arm("rx 5\nrx 115\nrx 254\n");
        QVERIFY2(
            QTest::qWaitFor([&] { return Contents(log()).contains(arm); }, int(kPatience.count())),
            "the arm did not go out");
        if (deviceGoes) {
            // The device's end closes, as an adapter's does when it is pulled out.
            sim_->kill();
            sim_->waitForFinished();
        }
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), exitCode);
        QVERIFY2(clock.elapsed() >= 1500, "it gave up before the timeout");
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains(error), errors.constData());
        QVERIFY(outFiles().isEmpty());
    }

    // An interrupt in the middle of a fetch at the device's own pace: one lets that block finish
    // and writes it, to files or to standard output, two give it up; never a partial file, death
    // by that signal, and the device idle after the final 0.
    void interruptedInTheMiddleOfAFetch_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("interrupts");
        QTest::addColumn<bool>("toStandardOutput");
        QTest::newRow("SIGINT") << int(SIGINT) << 1 << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1 << false;
        QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP) << 1 << false;
        QTest::newRow("SIGINT twice") << int(SIGINT) << 2 << false;
        QTest::newRow("SIGINT, standard output") << int(SIGINT) << 1 << true;
        QTest::newRow("SIGINT twice, standard output") << int(SIGINT) << 2 << true;
    }
    void interruptedInTheMiddleOfAFetch() {
        QFETCH(int, signal);
        QFETCH(int, interrupts);
        QFETCH(bool, toStandardOutput);
        startSimulator({QStringLiteral("--baud"), QStringLiteral("19200")});
        QProcess capture;
        startCapture(capture,
                     toStandardOutput
                         ? QStringList{QStringLiteral("-n"), QStringLiteral("0")}
                         : QStringList{QStringLiteral("-n"), QStringLiteral("0"),
                                       QStringLiteral("-o"), out(QStringLiteral("b-%d.dat"))});
        // Well into the second fetch: one block is written, the next half way.
        QVERIFY(QTest::qWaitFor(
            [&] { return FetchedBlocks(log()).size() == 1 && FetchUnderWay(log()) > 400; },
            int(kPatience.count())));
        for (int i = 0; i < interrupts; ++i) {
            // Apart, so that the second does not merge with the first while that is pending.
            if (i > 0)
                QTest::qWait(100);
            ::kill(pid_t(capture.processId()), signal);
        }
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        // Ended by the signal itself once the port was closed, as whoever sent it expects.
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), signal);

        awaitFetches(interrupts == 1 ? 2 : 1);
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), interrupts == 1 ? 2 : 1);
        QStringList names;
        QByteArray streamed;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            if (toStandardOutput) {
                streamed += SampleFileText(Span(blocks[i]));
                continue;
            }
            names << QStringLiteral("b-%1.dat").arg(i + 1);
            QCOMPARE(Contents(out(names.last())), SampleFileText(Span(blocks[i])));
        }
        QCOMPARE(outFiles(), names);
        QCOMPARE(capture.readAllStandardOutput(), streamed);
        const QByteArray last = LogLines(log()).last();
        QVERIFY2(last.startsWith("rx 0"), last.constData());
        // The port's exclusive-use flag went with the capture, though the device end stays.
        const std::optional<bool> exclusive = TerminalExclusive(QFile::symLinkTarget(link()));
        if (!exclusive)
            QSKIP(kNoExclusiveFlag);
        QVERIFY(!*exclusive);
    }

    // A device that hangs up in the middle of a fetch: the broken block is never written, and the
    // count goes on once the port is back; when it stays away, the timeout ends the capture.
    void lostPort_data() {
        QTest::addColumn<QString>("replugAfter");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("written");
        QTest::newRow("back in 200 ms") << "200" << 0 << 3;
        QTest::newRow("gone for good") << "600000" << 1 << 0;
    }
    void lostPort() {
        QFETCH(QString, replugAfter);
        QFETCH(int, exitCode);
        QFETCH(int, written);
        // The first fetch breaks off half way.
        startSimulator({QStringLiteral("--fault"), QStringLiteral("hangup-after=200"),
                        QStringLiteral("--replug-after"), replugAfter});
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("--timeout"), QStringLiteral("4"),
                                      QStringLiteral("-o"), out(QStringLiteral("b-%d.dat"))}),
                 exitCode);
        // Gone for good, the device took its last byte long before the capture gave up.
        if (written > 0)
            awaitFetches(written);
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), written);
        QStringList names;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            names << QStringLiteral("b-%1.dat").arg(i + 1);
            QCOMPARE(Contents(out(names.last())), SampleFileText(Span(blocks[i])));
        }
        QCOMPARE(outFiles(), names);
        // The simulator names its device again when it came back.
        sim_->waitForReadyRead(100);
        QCOMPARE(sim_->readAllStandardOutput().count('\n'), exitCode == 0 ? 2 : 1);
        if (exitCode != 0) {
            const QByteArray errors = capture.readAllStandardError();
            QVERIFY2(errors.contains("did not come back within 4 s"), errors.constData());
        }
    }

    // A port that cannot be opened: the window's diagnostic line, under this program's name,
    // with the remedy where the device was named: --port, or VARN_COM2.
    void portThatCannotBeOpened_data() {
        QTest::addColumn<bool>("byVariable");
        QTest::addColumn<QString>("remedy");
        QTest::newRow("--port PATH")
            << false << "give --port the device, for example --port /dev/ttyUSB0; ";
        QTest::newRow("VARN_COM2")
            << true
            << "correct VARN_COM2, which names it, or unset it to use the port chosen with "
               "varn-scope --choose-port; ";
    }
    void portThatCannotBeOpened() {
        QFETCH(bool, byVariable);
        QFETCH(QString, remedy);
        QProcess capture;
        const QString missing = path(QStringLiteral("no-such-device"));
        if (byVariable) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VARN_COM2"), missing);
            capture.setProcessEnvironment(environment);
        }
        StartProgram(capture, kCapture,
                     {QStringLiteral("--port"), byVariable ? QStringLiteral("COM2") : missing});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.startsWith(QStringLiteral("varn-scope-capture: COM2: cannot open ") +
                                   missing + QStringLiteral(": No such file or directory (")),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("(connect the device, or ") + remedy),
                 qPrintable(errors));
        QVERIFY2(!errors.contains(QStringLiteral("set VARN_COM2")), qPrintable(errors));
    }

    // A ready byte that an earlier run left coming (it timed out while the device, slow to
    // record, was armed) is not this run's: the next run's block is the one recorded for its
    // own arm, whose ready byte comes after it.
    void staleReadyByteIsNotTaken() {
        startSimulator({QStringLiteral("--fault"), QStringLiteral("ready-after=500")});
        QProcess first;
        QCOMPARE(runCapture(first, {QStringLiteral("--timeout"), QStringLiteral("0.1"),
                                    QStringLiteral("-o"), out(QStringLiteral("first.dat"))}),
                 3);
        // The first arm's ready byte has gone out, to nobody.
        QVERIFY(QTest::qWaitFor([&] { return Contents(log()).contains("tx 1\n"); },
                                int(kPatience.count())));
        QProcess second;
        QCOMPARE(runCapture(second, {QStringLiteral("-t"), QStringLiteral("rise-a"),
                                     QStringLiteral("-l"), QStringLiteral("200"),
                                     QStringLiteral("-o"), out(QStringLiteral("second.dat"))}),
                 0);
        awaitFetches(1);
        const QList<QByteArray> lines = LogLines(log());
        // The second run's first arm, rise-a (115) at 200; the first run's was free (113).
        const qsizetype arm = lines.indexOf("rx 115");
        QVERIFY(arm > 0 && lines[arm + 1] == "rx 200");
        // The first fetch command after it, whether the device heard it or not.
        qsizetype fetch = arm;
        while (fetch < lines.size() && !lines[fetch].startsWith("rx 114"))
            ++fetch;
        QVERIFY(fetch < lines.size());
        QVERIFY2(lines.mid(arm, fetch - arm).contains("tx 1"),
                 "the block was fetched before the device was ready for this arm");
        QCOMPARE(Contents(out(QStringLiteral("second.dat"))),
                 SampleFileText(Span(FetchedBlocks(log()).last())));
    }

    // A device that floods the line with ready bytes, or slips bytes in among its reply: every
    // fetch breaks and none is written, and the broken fetches in a row end the capture.
    void deviceThatTalksOverTheExchange_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("flood of ready bytes") << QStringLiteral("flood");
        QTest::newRow("bytes slipped in") << QStringLiteral("interleave");
    }
    void deviceThatTalksOverTheExchange() {
        QFETCH(QString, fault);
        startSimulator({QStringLiteral("--fault"), fault});
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), out(QStringLiteral("b-%d.dat"))}),
                 1);
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("fetches and arms in a row failed"), errors.constData());
        QVERIFY2(errors.count('\n') < 20, errors.constData());
        QVERIFY(outFiles().isEmpty());
    }

    // A device that stops taking bytes (here it sent XOFF, as a device whose buffer is full
    // does): the failed arms count like broken fetches and end the capture with status 1,
    // saying so, with or without --timeout.
    void deviceThatTakesNoBytes_data() {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("no timeout") << QStringList{};
        QTest::newRow("--timeout 2") << QStringList{"--timeout", "2"};
    }
    void deviceThatTakesNoBytes() {
        QFETCH(QStringList, options);
        Pty pty;
        QProcess capture;
        StartProgram(capture, kCapture,
                     QStringList{QStringLiteral("--port"), pty.devicePath(), QStringLiteral("-o"),
                                 out(QStringLiteral("x.dat"))} +
                         options);
        // The start-up command (2 bytes), the set-up block (16) and the free-run command.
        QCOMPARE(pty.read(19, kPatience).size(), 19);
        const int device =
            ::open(QFile::encodeName(pty.devicePath()).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(device >= 0);
        termios settings{};
        QCOMPARE(::tcgetattr(device, &settings), 0);
        settings.c_iflag |= IXON;
        settings.c_iflag &= ~tcflag_t(IXANY);
        QCOMPARE(::tcsetattr(device, TCSANOW, &settings), 0);
        ::close(device);
        pty.write("\x13");
        // Ready no sooner than a block takes to record.
        QTest::qWait(200);
        pty.write("\x01");
        QVERIFY2(capture.waitForFinished(int(kPatience.count())), "it waits for ever");
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), 1);
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("the device takes no bytes"), errors.constData());
        QVERIFY(outFiles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(CaptureDeviceTest)
#include "CaptureDeviceTest.moc"
