// varn-scope-capture against varn-scope-sim: what it writes, byte for byte, how it counts and
// names blocks, when it stops and what it leaves the device in.
#include "BlockFormats.h"
#include "SampleFile.h"

#include "Launch.h"
#include "NoDisplay.h"
#include "Pty.h"
#include "SimLog.h"
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Every wait of the test; long enough for a loaded machine, never a goal.
constexpr std::chrono::milliseconds kPatience = 30s;
// Samples in a block.
constexpr int kSampleCount = 501;

const QString kCapture = QStringLiteral(VARN_CAPTURE_EXECUTABLE);
const QString kSimulator = QStringLiteral(VARN_SIM_EXECUTABLE);

std::span<const std::uint8_t, kSampleFileLines> Span(const QByteArray& samples) {
    return std::span<const std::uint8_t, kSampleFileLines>(
        reinterpret_cast<const std::uint8_t*>(samples.constData()), kSampleFileLines);
}

QByteArray Csv(const QList<QByteArray>& blocks, bool blockColumn) {
    QByteArray text =
        blockColumn ? "block,index,time_ms,raw,volts\r\n" : "index,time_ms,raw,volts\r\n";
    for (qsizetype b = 0; b < blocks.size(); ++b)
        for (int i = 0; i < kSampleCount; ++i) {
            const int value = quint8(blocks[b][i]);
            if (blockColumn)
                text += QByteArray::number(b + 1) + ',';
            text += QByteArray::number(i) + ',' + QByteArray::number(i / 5) + '.' +
                    QByteArray::number(i % 5 * 2) + ',' + QByteArray::number(value) + ',' +
                    QByteArray::number(value / 50) + '.' +
                    QByteArray::number(value % 50 * 2).rightJustified(2, '0') + "\r\n";
        }
    return text;
}

// Checks a JSON Lines text against the blocks it should hold, fetched between `from` and `to`.
void CheckJsonLines(const QByteArray& text, const QList<QByteArray>& blocks, const QDateTime& from,
                    const QDateTime& to) {
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    QCOMPARE(lines.size(), blocks.size());
    for (qsizetype b = 0; b < lines.size(); ++b) {
        QVERIFY2(lines[b].startsWith("{\"block\":" + QByteArray::number(b + 1) + ",\"fetched\":\""),
                 lines[b].left(60).constData());
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(lines[b], &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.keys(), (QStringList{"block", "fetched", "level", "samples", "trigger"}));
        const QString fetchedText = object["fetched"].toString();
        QVERIFY2(fetchedText.endsWith(u'Z'), qPrintable(fetchedText));
        const QDateTime fetched = QDateTime::fromString(fetchedText, Qt::ISODateWithMs);
        QVERIFY2(fetched >= from.addMSecs(-1) && fetched <= to, qPrintable(fetchedText));
        QCOMPARE(object["trigger"].toString(), QStringLiteral("free"));
        QVERIFY(object["level"].isNull());
        const QJsonArray samples = object["samples"].toArray();
        QCOMPARE(samples.size(), kSampleCount);
        for (int i = 0; i < kSampleCount; ++i)
            QCOMPARE(samples[i].toInt(-1), int(quint8(blocks[b][i])));
    }
}

} // namespace

class CaptureTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> sim_;

    QString path(const QString& name) const { return dir_->filePath(name); }
    QString link() const { return path(QStringLiteral("com2")); }
    QString log() const { return path(QStringLiteral("bytes.log")); }
    QString out(const QString& name) const { return path(QStringLiteral("out/") + name); }
    QStringList outFiles() const {
        return QDir(path(QStringLiteral("out")))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The simulator behind the link, logging every byte.
    void startSimulator(const QStringList& arguments = {}) {
        sim_ = std::make_unique<QProcess>();
        StartProgram(*sim_, kSimulator,
                     QStringList{QStringLiteral("--link"), link(), QStringLiteral("--log"), log()} +
                         arguments);
        QVERIFY2(sim_->waitForReadyRead(int(kPatience.count())), "the simulator did not start");
    }

    void startCapture(QProcess& capture, const QStringList& arguments) {
        StartProgram(capture, kCapture, QStringList{QStringLiteral("--port"), link()} + arguments);
        QVERIFY2(capture.waitForStarted(int(kPatience.count())), qPrintable(capture.errorString()));
    }

    // Runs the capture to its end; its exit status, with standard output and error kept.
    int runCapture(QProcess& capture, const QStringList& arguments) {
        startCapture(capture, arguments);
        if (!capture.waitForFinished(int(kPatience.count())))
            return -1;
        return capture.exitStatus() == QProcess::NormalExit ? capture.exitCode() : -2;
    }

    // The simulator has logged the host's last byte: the log no longer grows.
    void awaitQuietLog() {
        QByteArray seen;
        do {
            seen = Contents(log());
            QTest::qWait(300);
        } while (Contents(log()) != seen);
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
    }
    void cleanup() {
        if (sim_) {
            sim_->terminate();
            sim_->waitForFinished(int(kPatience.count()));
            sim_.reset();
        }
        dir_.reset();
    }

    // Each format, to a file and to standard output, byte for byte what the device sent.
    void formats_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("toFile");
        QTest::newRow("dat, one block to a file") << "dat" << 1 << true;
        QTest::newRow("dat, blocks on standard output") << "dat" << 3 << false;
        QTest::newRow("csv, one block to a file") << "csv" << 1 << true;
        QTest::newRow("csv, one block on standard output") << "csv" << 1 << false;
        QTest::newRow("csv, blocks on standard output") << "csv" << 3 << false;
        QTest::newRow("jsonl, one block to a file") << "jsonl" << 1 << true;
        QTest::newRow("jsonl, blocks on standard output") << "jsonl" << 3 << false;
    }
    void formats() {
        QFETCH(QString, format);
        QFETCH(int, count);
        QFETCH(bool, toFile);
        startSimulator();
        const QString file = out(QStringLiteral("block.") + format);
        QProcess capture;
        const QDateTime from = QDateTime::currentDateTimeUtc();
        QCOMPARE(runCapture(capture, {QStringLiteral("--format"), format, QStringLiteral("--count"),
                                      QString::number(count), QStringLiteral("-o"),
                                      toFile ? file : QStringLiteral("-")}),
                 0);
        const QDateTime to = QDateTime::currentDateTimeUtc();
        const QByteArray output = capture.readAllStandardOutput();
        QVERIFY2(capture.readAllStandardError().isEmpty(), "it talks with nothing to tell");
        const QByteArray written = toFile ? Contents(file) : output;
        if (toFile) {
            QVERIFY(output.isEmpty());
            QCOMPARE(outFiles(), QStringList{QFileInfo(file).fileName()});
        }

        awaitQuietLog();
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), count);
        if (format == u"dat") {
            // What the window's Save writes, one block after the other.
            QByteArray expected;
            for (const QByteArray& block : blocks) {
                const QString saved = path(QStringLiteral("saved.dat"));
                QVERIFY(!WriteSampleFile(saved, Span(block)));
                expected += Contents(saved);
            }
            QCOMPARE(written, expected);
        } else if (format == u"csv") {
            QCOMPARE(written, Csv(blocks, count != 1));
        } else {
            CheckJsonLines(written, blocks, from, to);
        }
    }

    // A pattern numbers the blocks from 1; every file is one whole block, nothing else is left.
    void patternNumbersEveryBlock() {
        startSimulator();
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), out(QStringLiteral("block-%04d.dat"))}),
                 0);
        QCOMPARE(outFiles(), (QStringList{"block-0001.dat", "block-0002.dat", "block-0003.dat"}));
        awaitQuietLog();
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(Contents(out(QStringLiteral("block-%1.dat").arg(i + 1, 4, 10, QChar(u'0')))),
                     SampleFileText(Span(blocks[i])));
    }

    // An existing file stays as it was unless --force, and then the device is not even armed.
    void existingFiles_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("one file") << "samples.dat" << 1 << false << 1;
        QTest::newRow("one file, --force") << "samples.dat" << 1 << true << 0;
        QTest::newRow("the second name of a pattern") << "samples-%d.dat" << 2 << false << 1;
        QTest::newRow("the second name of a pattern, --force")
            << "samples-%d.dat" << 2 << true << 0;
    }
    void existingFiles() {
        QFETCH(QString, pattern);
        QFETCH(int, count);
        QFETCH(bool, force);
        QFETCH(int, exitCode);
        startSimulator();
        const QString existing = out(count == 1 ? pattern : QString(pattern).replace("%d", "2"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
        }
        QStringList arguments{QStringLiteral("-n"), QString::number(count), QStringLiteral("-o"),
                              out(pattern)};
        if (force)
            arguments << QStringLiteral("--force");
        QProcess capture;
        QCOMPARE(runCapture(capture, arguments), exitCode);
        if (exitCode == 0) {
            awaitQuietLog();
            QCOMPARE(Contents(existing), SampleFileText(Span(FetchedBlocks(log()).last())));
            return;
        }
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("exists already; --force replaces it"), errors.constData());
        QCOMPARE(Contents(existing), QByteArray("mine\n"));
        QCOMPARE(outFiles(), QStringList{QFileInfo(existing).fileName()});
        QVERIFY2(!Contents(log()).contains("rx 112"), "the device was armed");
    }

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
    // and writes it, two give it up; never a partial file, death by that signal, and the device
    // idle after the final 0.
    void interruptedInTheMiddleOfAFetch_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("interrupts");
        QTest::newRow("SIGINT") << int(SIGINT) << 1;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
        QTest::newRow("SIGHUP, the terminal closed") << int(SIGHUP) << 1;
        QTest::newRow("SIGINT twice") << int(SIGINT) << 2;
    }
    void interruptedInTheMiddleOfAFetch() {
        QFETCH(int, signal);
        QFETCH(int, interrupts);
        startSimulator({QStringLiteral("--baud"), QStringLiteral("19200")});
        QProcess capture;
        startCapture(capture, {QStringLiteral("-n"), QStringLiteral("0"), QStringLiteral("-o"),
                               out(QStringLiteral("b-%d.dat"))});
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

        awaitQuietLog();
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), interrupts == 1 ? 2 : 1);
        QStringList names;
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            names << QStringLiteral("b-%1.dat").arg(i + 1);
            QCOMPARE(Contents(out(names.last())), SampleFileText(Span(blocks[i])));
        }
        QCOMPARE(outFiles(), names);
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
        awaitQuietLog();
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

    // Standard error: a progress line only on a terminal, a line per block with --verbose,
    // nothing with --quiet.
    void standardError_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("terminal") << true << QString()
                                  << QStringList{"\rblocks 1 of 2, last fetched ",
                                                 "\rblocks 2 of 2, last fetched ", " UTC, ",
                                                 " blocks/s"};
        QTest::newRow("terminal, --quiet") << true << "--quiet" << QStringList{};
        QTest::newRow("terminal, --verbose")
            << true << "--verbose" << QStringList{"block 1 fetched ", "block 2 fetched "};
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

    // A port that cannot be opened: the window's diagnostic line, under this program's name.
    void portThatCannotBeOpened() {
        QProcess capture;
        const QString missing = path(QStringLiteral("no-such-device"));
        StartProgram(capture, kCapture, {QStringLiteral("--port"), missing});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.startsWith(QStringLiteral("varn-scope-capture: COM2: cannot open ") +
                                   missing + QStringLiteral(": No such file or directory (")),
                 qPrintable(errors));
    }

    // A reader that goes away: an error and status 1, not death by SIGPIPE.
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
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), 1);
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("standard output: Broken pipe"), errors.constData());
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
        QTest::newRow("negative count") << QStringList{"--count", "-1"} << "--count needs";
        QTest::newRow("count not a number") << QStringList{"-n", "many"} << "--count needs";
        QTest::newRow("timeout 0") << QStringList{"--timeout", "0"} << "--timeout needs";
        QTest::newRow("timeout not a number")
            << QStringList{"--timeout", "soon"} << "--timeout needs";
        QTest::newRow("unknown format") << QStringList{"--format", "xml"} << "--format must be";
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
    }
    // Usage errors end with status 2 before any port is opened (COM2 maps to nothing here).
    void badOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QProcess capture;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARN_COM2"), path(QStringLiteral("no-such-device")));
        capture.setProcessEnvironment(environment);
        StartProgram(capture, kCapture, arguments);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(capture.exitCode() == 2, qPrintable(errors));
        QVERIFY(capture.readAllStandardOutput().isEmpty());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(errors.contains("Try 'varn-scope-capture --help'."), qPrintable(errors));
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

QTEST_GUILESS_MAIN(CaptureTest)
#include "CaptureTest.moc"
