// varn-scope-capture's command line and what it says on standard error: progress, usage
// errors, --help and --version, and outside text escaped.
#include "CaptureRig.h"

#include "BlockFormats.h"

#include "Launch.h"
#include "NoDisplay.h"
#include "Pty.h"
#include "SimLog.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

class CaptureOptionsTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // Standard error: a progress line only on a terminal, a line per block with --verbose,
    // nothing with --quiet.
    void standardError_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("terminal") << true << QString()
                                  << QStringList{"\rblocks 1 of 2, last fetched ",
                                                 "\rblocks 2 of 2, last fetched ", " UTC in ",
                                                 " s, ", " blocks/s"};
        QTest::newRow("terminal, --quiet") << true << "--quiet" << QStringList{};
        QTest::newRow("terminal, --verbose")
            << true << "--verbose"
            << QStringList{"block 1 fetched ", "block 2 fetched ", " UTC in "};
        QTest::newRow("not a terminal") << false << QString() << QStringList{};
        QTest::newRow("not a terminal, --verbose")
            << false << "--verbose" << QStringList{"block 1 fetched ", "block 2 fetched "};
    }
    void standardError() {
        QFETCH(bool, terminal);
        QFETCH(QString, option);
        QFETCH(QStringList, shown);
        startSimulator();
        Pty pty;
        QProcess capture;
        if (terminal)
            capture.setStandardErrorFile(pty.devicePath());
        QStringList arguments{QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-o"),
                              out(QStringLiteral("b-%d.dat"))};
        if (!option.isEmpty())
            arguments << option;
        QCOMPARE(runCapture(capture, arguments), 0);
        const QString errors = QString::fromLocal8Bit(terminal ? pty.readUntilQuiet()
                                                               : capture.readAllStandardError());
        for (const QString& text : shown)
            QVERIFY2(errors.contains(text), qPrintable(errors));
        if (shown.isEmpty())
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        else
            QVERIFY2(errors.endsWith(u'\n'), qPrintable(errors));
        if (option == u"--verbose")
            QVERIFY2(!errors.contains(u'\r'), qPrintable(errors));
    }

    // From the start, the progress line says what the capture waits for and for how long.
    void waitShownFromTheStart() {
        startSimulator(); // input A peaks at 225, below the level
        Pty pty;
        QProcess capture;
        capture.setStandardErrorFile(pty.devicePath());
        startCapture(capture, {QStringLiteral("-t"), QStringLiteral("rise-a"), QStringLiteral("-l"),
                               QStringLiteral("254"), QStringLiteral("-o"),
                               out(QStringLiteral("never.dat"))});
        QByteArray shown;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         shown += pty.readUntilQuiet();
                         return shown.contains("\rarmed, waiting for the trigger, 1 s so far");
                     },
                     int(kPatience.count())),
                 shown.constData());
        QVERIFY2(shown.startsWith("\rarmed, waiting for the trigger, 0 s so far"),
                 shown.constData());
        ::kill(pid_t(capture.processId()), SIGINT);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), int(SIGINT));
    }

    // Names and values from the command line are written with their control characters
    // escaped, as the port's diagnostic line does: one line each, no terminal steered.
    void outsideTextEscaped_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown");
        QTest::newRow("-o name") << QStringList{"-o", "out/a\nb\x1b[31m.dat"} << 1
                                 << "a\\nb\\x1b[31m.dat\" exists already";
        QTest::newRow("--trigger value")
            << QStringList{"--trigger", "up\x1b[2J"} << 2 << "not 'up\\x1b[2J'";
    }
    void outsideTextEscaped() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        QFile existing(out(QStringLiteral("a\nb\x1b[31m.dat")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();
        startSimulator();
        QProcess capture;
        capture.setWorkingDirectory(dir_->path());
        QCOMPARE(runCapture(capture, arguments), exitCode);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.contains(shown), qPrintable(errors));
        QVERIFY2(!errors.contains(u'\x1b'), qPrintable(errors));
        QCOMPARE(errors.count(u'\n'), exitCode == 2 ? 2 : 1);
    }

    void badOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "Unknown option 'bogus'";
        QTest::newRow("stray argument") << QStringList{"extra"} << "Unexpected argument 'extra'";
        QTest::newRow("unknown trigger") << QStringList{"--trigger", "up"} << "--trigger must be";
        QTest::newRow("level 0") << QStringList{"--level", "0"} << "--level must be 1 to 254";
        QTest::newRow("level 255") << QStringList{"--level", "255"} << "--level must be";
        QTest::newRow("level 5.1V") << QStringList{"--level", "5.1V"} << "--level must be";
        QTest::newRow("level 0V") << QStringList{"--level", "0V"} << "--level must be";
        QTest::newRow("level not a number") << QStringList{"-l", "high"} << "--level must be";
        QTest::newRow("level NaN volts") << QStringList{"--level", "nanV"} << "--level must be";
        QTest::newRow("level NaN") << QStringList{"--level", "nan"} << "--level must be";
        QTest::newRow("level infinite volts") << QStringList{"-l", "infV"} << "--level must be";
        QTest::newRow("level below all volts") << QStringList{"-l", "-infV"} << "--level must be";
        QTest::newRow("level past a double") << QStringList{"-l", "1e999V"} << "--level must be";
        QTest::newRow("negative count") << QStringList{"--count", "-1"} << "--count needs";
        QTest::newRow("count not a number") << QStringList{"-n", "many"} << "--count needs";
        QTest::newRow("timeout 0") << QStringList{"--timeout", "0"} << "--timeout needs";
        QTest::newRow("timeout not a number")
            << QStringList{"--timeout", "soon"} << "--timeout needs";
        QTest::newRow("timeout NaN") << QStringList{"--timeout", "nan"} << "--timeout needs";
        QTest::newRow("timeout infinite") << QStringList{"--timeout", "inf"} << "--timeout needs";
        QTest::newRow("count past an int")
            << QStringList{"--count", "99999999999"} << "--count needs";
        QTest::newRow("unknown format") << QStringList{"--format", "xml"} << "--format must be";
        QTest::newRow("measured dat")
            << QStringList{"--measure"} << "--measure needs --format jsonl";
        QTest::newRow("measured csv")
            << QStringList{"--measure", "-f", "csv"} << "--measure needs --format jsonl";
        QTest::newRow("one name for two blocks")
            << QStringList{"-n", "2", "-o", "samples.dat"} << "the same name";
        QTest::newRow("one name for endless blocks")
            << QStringList{"-n", "0", "-o", "samples.dat"} << "the same name";
        QTest::newRow("two numbers in a pattern")
            << QStringList{"-n", "2", "-o", "%d-%d.dat"} << "more than one %d";
        QTest::newRow("not a number pattern") << QStringList{"-o", "block-%s.dat"} << "neither %d";
        QTest::newRow("empty output") << QStringList{"-o", ""} << "empty";
        QTest::newRow("empty port") << QStringList{"--port", ""} << "--port needs";
        QTest::newRow("verbose and quiet") << QStringList{"--verbose", "-q"} << "exclude";
        QTest::newRow("value missing") << QStringList{"--count"} << "Missing value after";
        QTest::newRow("scale 0") << QStringList{"-f", "png", "--scale", "0"} << "--scale needs";
        QTest::newRow("scale 17") << QStringList{"-f", "png", "--scale", "17"} << "--scale needs";
        QTest::newRow("pictures on standard output")
            << QStringList{"-f", "png", "-n", "2"} << "writes a file per block";
        QTest::newRow("unknown window")
            << QStringList{"-f", "spectrum", "--window", "blackman"} << "--window needs";
        QTest::newRow("window without a spectrum")
            << QStringList{"-f", "csv", "--window", "rect"} << "--window is for --format spectrum";
        QTest::newRow("average of one") << QStringList{"--average", "1", "-f", "csv"}
                                        << "--average needs a whole number from 2 to 256";
        QTest::newRow("average of 257")
            << QStringList{"--average", "257", "-f", "csv"} << "--average needs";
        QTest::newRow("average as dat") << QStringList{"--average", "4"} << "which dat cannot hold";
        QTest::newRow("average as wav")
            << QStringList{"--average", "4", "-f", "wav", "-o", "a.wav"} << "which wav cannot hold";
        QTest::newRow("average of a file")
            << QStringList{"--average", "4", "-f", "csv", "-i", "Output.dat"} << "not from --input";
        QTest::newRow("input and port")
            << QStringList{"-i", "Output.dat", "--port", "COM1"} << "--port and";
    }
    // Usage errors end with status 2 before anything is sent to the device behind COM2.
    void badOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        startSimulator();
        QProcess capture;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARN_COM2"), link());
        capture.setProcessEnvironment(environment);
        StartProgram(capture, kCapture, arguments);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(capture.exitCode() == 2, qPrintable(errors));
        QVERIFY(capture.readAllStandardOutput().isEmpty());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(errors.contains("Try 'varn-scope-capture --help'."), qPrintable(errors));
        QVERIFY2(Contents(log()).isEmpty(), Contents(log()).constData());
    }

    void helpAndVersionWithoutADisplay_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("inOutput");
        QTest::newRow("--help") << "--help"
                                << QStringList{"Usage: varn-scope-capture [options]",
                                               "--port",
                                               "--trigger",
                                               "rise-d0",
                                               "--level",
                                               "--count",
                                               "--timeout",
                                               "--output",
                                               "--format",
                                               "--scale",
                                               "--input",
                                               "--measure",
                                               "measurements",
                                               "--force",
                                               "--verbose",
                                               "--quiet",
                                               "Exit status:",
                                               "  3    no ready byte came within --timeout",
                                               "a shell shows 130 for Ctrl-C"};
        QTest::newRow("-h") << "-h" << QStringList{"Usage: varn-scope-capture [options]"};
        QTest::newRow("--version")
            << "--version" << QStringList{"varn-scope-capture " VARN_VERSION "\n"};
    }
    void helpAndVersionWithoutADisplay() {
        QFETCH(QString, option);
        QFETCH(QStringList, inOutput);
        QProcess capture;
        capture.setProcessEnvironment(EnvironmentWithoutDisplay());
        StartProgram(capture, kCapture, {option});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        const QString output = QString::fromLocal8Bit(capture.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QCOMPARE(capture.exitCode(), 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        for (const QString& text : inOutput)
            QVERIFY2(output.contains(text), qPrintable(text));
        if (option == u"--help")
            for (const BlockFormat& format : BlockFormats())
                QVERIFY2(output.contains(QString::fromUtf8(format.summary.data(),
                                                           qsizetype(format.summary.size()))),
                         format.name.data());
    }
};

QTEST_GUILESS_MAIN(CaptureOptionsTest)
#include "CaptureOptionsTest.moc"
