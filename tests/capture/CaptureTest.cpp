// varn-scope-capture against varn-scope-sim: what it writes, byte for byte, how it counts and
// names blocks, when it stops and what it leaves the device in.
#include "BlockFiles.h"
#include "BlockFormats.h"
#include "Measurements.h"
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

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <span>
#include <sys/ioctl.h>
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

    // The simulator has logged the host's last byte once a capture that took `count` blocks
    // ended: the final 0 of its last whole fetch, and of any fetch given up after it.
    void awaitFetches(qsizetype count) {
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return FetchedBlocks(log()).size() >= count && FetchUnderWay(log()) == 0; },
                int(kPatience.count())),
            "the simulator did not log the capture's last byte");
    }

    // Starts `command` as the foreground program of the terminal `pty`, as a user starts it
    // from a shell: in a session of its own with the terminal as its controlling one, Ctrl-C
    // on it sending SIGINT, standard input and error on it. `ignored` is a signal it inherits
    // ignored.
    void startOnTerminal(QProcess& process, const Pty& pty, const QStringList& command,
                         int ignored = 0) {
        const QByteArray terminal = QFile::encodeName(pty.devicePath());
        process.setChildProcessModifier([terminal, ignored] {
            ::setsid();
            const int fd = ::open(terminal.constData(), O_RDWR);
            ::ioctl(fd, TIOCSCTTY, 0);
            termios settings{};
            ::tcgetattr(fd, &settings);
            settings.c_lflag |= ISIG;
            settings.c_cc[VINTR] = 3;
            ::tcsetattr(fd, TCSANOW, &settings);
            ::dup2(fd, STDIN_FILENO);
            ::dup2(fd, STDERR_FILENO);
            if (ignored != 0)
                ::signal(ignored, SIG_IGN);
        });
        process.start(command.first(), command.mid(1));
        QVERIFY2(process.waitForStarted(int(kPatience.count())), qPrintable(process.errorString()));
    }

    // Files in out/ whose names start with `prefix`.
    qsizetype written(const QString& prefix) const {
        return outFiles()
            .filter(QRegularExpression(u'^' + QRegularExpression::escape(prefix)))
            .size();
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

        awaitFetches(count);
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

    // --measure on signals of known frequency and duty: every item in every line, in the
    // table's order, each null with its reason, the same as the block's own samples give,
    // and the statistics of the run on standard error unless --quiet.
    void measuresKnownSignals_data() {
        QTest::addColumn<QStringList>("signal");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("duty");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<double>("rise"); // ms, 0 for an edge within one sample
        QTest::newRow("square, 30 % duty")
            << QStringList{"--a-wave", "square",  "--a-freq", "40",       "--a-duty",
                           "30",       "--a-low", "50",       "--a-high", "200"}
            << 40.0 << 30.0 << false << 0.0;
        QTest::newRow("square, 30 % duty, noise, 1 ms edges, quiet")
            << QStringList{"--a-wave", "square",  "--a-freq",  "40",       "--a-duty",
                           "30",       "--a-low", "50",        "--a-high", "200",
                           "--a-rise", "1",       "--a-noise", "3"}
            << 40.0 << 30.0 << true << 1.0;
        QTest::newRow("sine with noise")
            << QStringList{"--a-wave", "sine", "--a-freq", "50", "--a-noise", "3"} << 50.0 << 50.0
            << false << 5.9;
    }
    void measuresKnownSignals() {
        QFETCH(QStringList, signal);
        QFETCH(double, hz);
        QFETCH(double, duty);
        QFETCH(bool, quiet);
        QFETCH(double, rise);
        startSimulator(signal);
        QProcess capture;
        QStringList arguments{"--measure", "-f", "jsonl", "-n", "3"};
        if (quiet)
            arguments << "--quiet";
        QCOMPARE(runCapture(capture, arguments), 0);
        const QList<QByteArray> lines = capture.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        for (const QByteArray& line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QJsonArray array = object["samples"].toArray();
            std::vector<std::uint8_t> samples;
            for (const QJsonValue& value : array)
                samples.push_back(std::uint8_t(value.toInt()));
            QCOMPARE(samples.size(), std::size_t(kSampleCount));
            const Measurements expected = Measure(samples);
            QVERIFY(line.contains("],\"measurements\":{\"min_v\":"));
            const QJsonObject measured = object["measurements"].toObject();
            const QJsonObject unmeasured = object["unmeasured"].toObject();
            QCOMPARE(measured.size(), qsizetype(kItemCount));
            qsizetype at = 0;
            for (const ItemInfo& info : Items()) {
                const QString key =
                    QString::fromLatin1(info.key.data(), qsizetype(info.key.size()));
                // In the table's order, whatever order a JSON reader keeps.
                const qsizetype next = line.indexOf("\"" + key.toLatin1() + "\":", at);
                QVERIFY2(next > at, qPrintable(key));
                at = next;
                const Reading& reading = expected[info.item];
                if (reading.value) {
                    QVERIFY2(std::abs(measured[key].toDouble() - *reading.value) <=
                                 1e-6 * std::max(1.0, std::abs(*reading.value)),
                             qPrintable(key));
                    QVERIFY(!unmeasured.contains(key));
                } else {
                    QVERIFY2(measured[key].isNull(), qPrintable(key));
                    QCOMPARE(unmeasured[key].toString(), QString::fromStdString(reading.reason));
                }
            }
            const double frequency = measured["frequency_hz"].toDouble();
            QVERIFY2(std::abs(frequency - hz) <= 0.005 * hz,
                     qPrintable(QString::number(frequency)));
            if (rise > 0)
                // Noise on a slow edge moves its 10 % and 90 % crossings by up to a sample or so.
                QCOMPARE_LE(std::abs(measured["rise_ms"].toDouble() - rise), 0.2 + 0.1 * rise);
            else
                QCOMPARE(unmeasured["rise_ms"].toString(),
                         QStringLiteral("edge within one sample: < 0.2 ms"));
            const double measuredDuty = measured["duty_pct"].toDouble();
            QVERIFY2(std::abs(measuredDuty - duty) <= 1, qPrintable(QString::number(measuredDuty)));
        }
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        if (quiet) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        } else {
            QVERIFY2(errors.startsWith("varn-scope-capture: measurements of 3 blocks\n"
                                       "item\tcount\tmin\tmax\tmean\tstd dev\n"),
                     qPrintable(errors));
            QVERIFY2(errors.contains("\nfrequency_hz\t3\t"), qPrintable(errors));
        }
    }

    // The measurements format: a header, then one row per block, an empty cell for an item
    // that has no value (an edge within one sample has no rise time), no summary for one block.
    void measurementsFormat() {
        startSimulator({"--a-wave", "square", "--a-freq", "40", "--a-duty", "30"});
        QProcess capture;
        QCOMPARE(runCapture(capture, {"-f", "measurements", "-n", "2"}), 0);
        const QList<QByteArray> rows = capture.readAllStandardOutput().split('\n');
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0], QByteArray("block,fetched,min_v,max_v,vpp_v,mean_v,rms_v,ac_rms_v,high_v,"
                                     "low_v,amplitude_v,frequency_hz,period_ms,pos_width_ms,"
                                     "neg_width_ms,duty_pct,rise_ms,fall_ms\r"));
        for (int block = 1; block <= 2; ++block) {
            const QList<QByteArray> cells = rows[block].chopped(1).split(',');
            QCOMPARE(cells.size(), qsizetype(2 + kItemCount));
            QCOMPARE(cells[0], QByteArray::number(block));
            QVERIFY(
                QDateTime::fromString(QString::fromLatin1(cells[1]), Qt::ISODateWithMs).isValid());
            QCOMPARE_LE(std::abs(cells[2 + int(Item::Frequency)].toDouble() - 40), 0.2);
            QCOMPARE(cells[2 + int(Item::Rise)], QByteArray());
            QCOMPARE(cells[2 + int(Item::Fall)], QByteArray());
        }
        QCOMPARE(rows[3], QByteArray());
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.startsWith("varn-scope-capture: measurements of 2 blocks\n"),
                 errors.constData());
    }

    // A pattern numbers the blocks from 1; every file is one whole block, nothing else is left.
    void patternNumbersEveryBlock() {
        startSimulator();
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), out(QStringLiteral("block-%04d.dat"))}),
                 0);
        QCOMPARE(outFiles(), (QStringList{"block-0001.dat", "block-0002.dat", "block-0003.dat"}));
        awaitFetches(3);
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
            awaitFetches(1);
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

        awaitFetches(interrupts == 1 ? 2 : 1);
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

    // A reader that goes away: as a standard tool, the capture stops without a word and dies by
    // SIGPIPE, with no fetch left under way.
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
        QCOMPARE(FetchUnderWay(log()), 0);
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

    // A character device takes any number of blocks under its one name.
    void manyBlocksIntoADevice() {
        startSimulator();
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), QStringLiteral("/dev/null")}),
                 0);
        awaitFetches(3);
        QCOMPARE(FetchedBlocks(log()).size(), 3);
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

    // Where the blocks cannot go is found before the port is opened: nothing is sent.
    void outputCheckedBeforeThePort_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder")
            << QStringList{"-o", "nowhere/b.dat"} << "nowhere\" does not exist";
        QTest::newRow("missing folder of a pattern")
            << QStringList{"-n", "2", "-o", "nowhere/b-%d.dat"} << "nowhere\" does not exist";
        QTest::newRow("a folder, even with --force")
            << QStringList{"-o", "out", "--force"} << "is a folder; --force replaces files";
        QTest::newRow("read-only folder") << QStringList{"-o", "locked/b.dat"} << "not writable";
    }
    void outputCheckedBeforeThePort() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("locked")));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("locked")),
                                      QFile::ReadOwner | QFile::ExeOwner));
        if (arguments.contains(QStringLiteral("locked/b.dat")) &&
            QFileInfo(path(QStringLiteral("locked"))).isWritable())
            QSKIP("this user writes into a read-only folder");
        startSimulator();
        QProcess capture;
        capture.setWorkingDirectory(dir_->path());
        QCOMPARE(runCapture(capture, arguments), 1);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(Contents(log()).isEmpty(), "the port was used");
    }

    // The pattern's names are matched against what the folder holds, not tried one by one: a
    // count of billions starts at once, finds a file far down the count, and ends on a signal.
    void hugeCount_data() {
        QTest::addColumn<bool>("farFileExists");
        QTest::newRow("nothing in the way") << false;
        QTest::newRow("block 2000000000 exists") << true;
    }
    void hugeCount() {
        QFETCH(bool, farFileExists);
        if (farFileExists) {
            QFile far(out(QStringLiteral("big-2000000000.dat")));
            QVERIFY(far.open(QIODevice::WriteOnly));
        }
        startSimulator();
        QProcess capture;
        const QStringList arguments{QStringLiteral("-n"), QStringLiteral("2147483647"),
                                    QStringLiteral("-o"), out(QStringLiteral("big-%d.dat"))};
        if (farFileExists) {
            QCOMPARE(runCapture(capture, arguments), 1);
            QVERIFY(capture.readAllStandardError().contains("big-2000000000.dat\" exists already"));
            return;
        }
        startCapture(capture, arguments);
        QVERIFY(QTest::qWaitFor([&] { return written(QStringLiteral("big-")) > 0; },
                                int(kPatience.count())));
        ::kill(pid_t(capture.processId()), SIGTERM);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), int(SIGTERM));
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

    // The formats of a file per block, from the device: each file reads back to its block.
    void filePerBlock_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("sr") << "sr";
        QTest::newRow("png") << "png";
        QTest::newRow("svg") << "svg";
    }
    void filePerBlock() {
        QFETCH(QString, format);
        startSimulator();
        QProcess capture;
        // Pictures too are drawn where there is no display, nor a runtime folder (cron), and
        // the platform that draws them says nothing of that.
        QProcessEnvironment environment = EnvironmentWithoutDisplay();
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        capture.setProcessEnvironment(environment);
        QCOMPARE(runCapture(capture,
                            {QStringLiteral("-f"), format, QStringLiteral("-n"),
                             QStringLiteral("2"), QStringLiteral("--scale"), QStringLiteral("2"),
                             QStringLiteral("-o"), out(QStringLiteral("b-%d.") + format)}),
                 0);
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
        awaitFetches(2);
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), 2);
        QCOMPARE(outFiles().size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString file = out(QStringLiteral("b-%1.").arg(i + 1) + format);
            if (format == u"sr") {
                const auto read = ReadBlockFile(file);
                QVERIFY(std::holds_alternative<BlockList>(read));
                const SampleCodes& codes = std::get<BlockList>(read).front().samples;
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(codes.data()), kSampleCount),
                         blocks[i]);
            } else if (format == u"png") {
                const QImage image(file);
                QCOMPARE(image.height(), 2 * 273);
            } else {
                QXmlStreamReader xml(Contents(file));
                qsizetype points = 0;
                bool inTrace = false;
                while (!xml.atEnd()) {
                    xml.readNext();
                    if (xml.isStartElement() && xml.name() == u"g")
                        inTrace = xml.attributes().value(QStringLiteral("id")) == u"trace";
                    if (xml.isStartElement() && xml.name() == u"path" && inTrace)
                        points = xml.attributes().value(QStringLiteral("d")).count(u'L') + 1;
                }
                QVERIFY(!xml.hasError());
                QCOMPARE(points, qsizetype(500));
            }
        }
    }

    // -i takes the blocks of a saved file in any format, opens no port, and writes them in
    // any other: the codes come through unchanged.
    void input_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("count");
        QTest::newRow("dat") << "dat" << 1;
        QTest::newRow("dat, three") << "dat" << 3;
        QTest::newRow("csv, three") << "csv" << 3;
        QTest::newRow("jsonl, three") << "jsonl" << 3;
        QTest::newRow("sr") << "sr" << 1;
    }
    void input() {
        QFETCH(QString, from);
        QFETCH(int, count);
        const BlockFormat* format = FindBlockFormat(from);
        QByteArray source;
        QByteArray expected;
        std::vector<SampleCodes> blocks(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            for (std::size_t j = 0; j < blocks[std::size_t(i)].size(); ++j)
                blocks[std::size_t(i)][j] = std::uint8_t((j * 5 + std::size_t(i) * 40) % 256);
            source += format->write({i + 1, QDateTime::currentDateTimeUtc(), QStringLiteral("free"),
                                     std::nullopt, blocks[std::size_t(i)]},
                                    {i == 0, count > 1});
            expected += SampleFileText(blocks[std::size_t(i)]);
        }
        const QString input = path(QStringLiteral("saved.") + from);
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(source);
        file.close();

        // To one stream, and back to the format it came in, a file per block.
        QProcess capture;
        StartProgram(capture, kCapture, {QStringLiteral("-i"), input});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 0);
        QCOMPARE(capture.readAllStandardOutput(), expected);
        QProcess again;
        StartProgram(again, kCapture,
                     {QStringLiteral("--input"), input, QStringLiteral("-f"), from,
                      QStringLiteral("-o"), out(QStringLiteral("b%d"))});
        QVERIFY(again.waitForFinished(int(kPatience.count())));
        QCOMPARE(again.exitCode(), 0);
        for (int i = 0; i < count; ++i) {
            const auto read = ReadBlockFile(out(QStringLiteral("b%1").arg(i + 1)));
            QVERIFY(std::holds_alternative<BlockList>(read));
            QVERIFY(std::get<BlockList>(read).front().samples == blocks[std::size_t(i)]);
        }
        QCOMPARE(outFiles().size(), count);
    }

    // A broken input file is refused with its name and line; nothing is written.
    void inputRefused() {
        const QString input = path(QStringLiteral("Output.dat"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12\r\n13\r\n-4\r\n");
        file.close();
        QProcess capture;
        StartProgram(capture, kCapture,
                     {QStringLiteral("-i"), input, QStringLiteral("-f"), QStringLiteral("png"),
                      QStringLiteral("-o"), out(QStringLiteral("plot.png"))});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 1);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.contains(QStringLiteral("Output.dat\", line 3: ")), qPrintable(errors));
        QVERIFY(outFiles().isEmpty());
    }

    // sigrok-cli, the field's own reader and writer of sessions, and ours agree.
    void sigrokCli() {
        const QString sigrok = QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
        if (sigrok.isEmpty())
            QSKIP("sigrok-cli is not installed (scripts/test installs it)");
        SampleCodes codes{};
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = std::uint8_t(i % 256);
        const QString input = path(QStringLiteral("Output.dat"));
        QVERIFY(!WriteSampleFile(input, codes));
        const QString session = out(QStringLiteral("block.sr"));
        QProcess capture;
        StartProgram(capture, kCapture,
                     {QStringLiteral("-i"), input, QStringLiteral("-f"), QStringLiteral("sr"),
                      QStringLiteral("-o"), session});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 0);

        const auto run = [&sigrok](const QStringList& arguments) {
            QProcess process;
            process.start(sigrok, arguments);
            process.waitForFinished(int(kPatience.count()));
            return QString::fromLocal8Bit(process.readAllStandardOutput());
        };
        const QString shown = run({QStringLiteral("-i"), session, QStringLiteral("--show")});
        QVERIFY2(shown.contains(QStringLiteral("Samplerate: 5000")), qPrintable(shown));
        QVERIFY2(shown.contains(QStringLiteral("Analog sample count: 501")), qPrintable(shown));
        QStringList volts =
            run({QStringLiteral("-i"), session, QStringLiteral("-O"), QStringLiteral("csv")})
                .split(u'\n', Qt::SkipEmptyParts)
                .filter(QRegularExpression(QStringLiteral("^[0-9.]+$")));
        QCOMPARE(volts.size(), kSampleCount);
        for (std::size_t i = 0; i < codes.size(); ++i)
            QCOMPARE(qRound(volts[qsizetype(i)].toDouble() * 50), int(codes[i]));

        // A session of sigrok's demo device, one analog channel at 5 kHz: its square wave
        // swings beyond the device's range, and reads as its end values.
        const QString demo = path(QStringLiteral("demo.sr"));
        run({QStringLiteral("-d"), QStringLiteral("demo:logic_channels=0:analog_channels=1"),
             QStringLiteral("-c"), QStringLiteral("samplerate=5k"), QStringLiteral("--samples"),
             QStringLiteral("600"), QStringLiteral("-o"), demo});
        QVERIFY(QFile::exists(demo));
        QProcess convert;
        StartProgram(convert, kCapture, {QStringLiteral("-i"), demo});
        QVERIFY(convert.waitForFinished(int(kPatience.count())));
        QCOMPARE(convert.exitCode(), 0);
        const QList<QByteArray> lines = convert.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), kSampleCount + 1);
        QVERIFY(lines.contains("0\r") && lines.contains("255\r"));
    }
};

QTEST_GUILESS_MAIN(CaptureTest)
#include "CaptureTest.moc"
