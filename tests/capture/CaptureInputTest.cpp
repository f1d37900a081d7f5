// varn-scope-capture -i: saved files in any format written in any other, with no port, and
// sessions that sigrok-cli reads and writes.
#include "CaptureRig.h"

#include "BlockFormats.h"
#include "SampleFile.h"

#include "Launch.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

class CaptureInputTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

    // A block read back keeps the number, time, trigger and level its file gave, and writes
    // null for what the file did not say: never the file's date, "free" or a count from 1.
    void inputKeepsWhatTheFileSays_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QByteArray>("facts");
        const QByteArray kept =
            "{\"block\":7,\"fetched\":\"2026-12-22T07:50:01.123Z\",\"trigger\":\"rise-b\","
            "\"level\":100,";
        QTest::newRow("jsonl to jsonl") << "jsonl"
                                        << "jsonl" << kept;
        QTest::newRow("sr to jsonl") << "sr"
                                     << "jsonl" << kept;
        QTest::newRow("dat to jsonl")
            << "dat"
            << "jsonl"
            << QByteArray("{\"block\":1,\"fetched\":null,\"trigger\":null,\"level\":null,");
        QTest::newRow("jsonl to measurements")
            << "jsonl"
            << "measurements" << QByteArray("\r\n7,2026-12-22T07:50:01.123Z,");
        QTest::newRow("dat to measurements") << "dat"
                                             << "measurements" << QByteArray("\r\n1,,");
    }
    void inputKeepsWhatTheFileSays() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QByteArray, facts);
        const SampleCodes codes{};
        const BlockRecord record{
            7, QDateTime::fromString(QStringLiteral("2026-12-22T07:50:01.123Z"), Qt::ISODateWithMs),
            QStringLiteral("rise-b"), 100, codes};
        const QString input = path(QStringLiteral("saved.") + from);
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(FindBlockFormat(from)->write(record, {}));
        file.close();
        QProcess capture;
        StartProgram(capture, kCapture, {QStringLiteral("-i"), input, QStringLiteral("-f"), to});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 0);
        const QByteArray written = capture.readAllStandardOutput();
        QVERIFY2(written.contains(facts), written.left(200).constData());
    }

    // Output cut short by its reader ends the conversion quietly by SIGPIPE, as the device's.
    void inputIntoAReaderThatLeaves() {
        const QString input = path(QStringLiteral("many.jsonl"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const SampleCodes codes{};
        // Far more than a pipe holds once written as dat.
        for (int i = 1; i <= 500; ++i)
            file.write(FindBlockFormat(u"jsonl")->write(
                {i, QDateTime(), QString(), std::nullopt, codes}, {}));
        file.close();
        QProcess capture;
        QProcess head;
        capture.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), {QStringLiteral("-c"), QStringLiteral("10")});
        StartProgram(capture, kCapture, {QStringLiteral("-i"), input});
        QVERIFY(head.waitForFinished(int(kPatience.count())));
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(head.readAllStandardOutput().size(), 10);
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), int(SIGPIPE));
        QCOMPARE(capture.readAllStandardError(), QByteArray());
    }

    // -i on a FIFO (or a port's device typed for --port) is refused at once with status 1,
    // never left waiting in its open where no signal would end it.
    void inputNotARegularFile() {
        const QString fifo = path(QStringLiteral("blocks.jsonl"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess capture;
        StartProgram(capture, kCapture, {QStringLiteral("-i"), fifo});
        if (!capture.waitForFinished(int(kPatience.count()))) {
            capture.kill();
            capture.waitForFinished();
            QFAIL("the capture waited on the FIFO");
        }
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), 1);
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("not a regular file"), errors.constData());
    }

    // The blocks of a file go into one file of another row format, their numbers kept.
    void inputIntoOneFile() {
        const QString input = path(QStringLiteral("run.jsonl"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        SampleCodes codes{};
        for (int number : {4, 5, 6}) {
            codes.fill(std::uint8_t(number));
            file.write(FindBlockFormat(u"jsonl")->write(
                {number, QDateTime(), QString(), std::nullopt, codes}, {}));
        }
        file.close();
        const QString all = out(QStringLiteral("all.csv"));
        QProcess capture;
        StartProgram(capture, kCapture,
                     {QStringLiteral("-i"), input, QStringLiteral("-f"), QStringLiteral("csv"),
                      QStringLiteral("-o"), all});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 0);
        const auto read = ReadBlockFile(all);
        QVERIFY(std::holds_alternative<BlockList>(read));
        const BlockList& blocks = std::get<BlockList>(read);
        QCOMPARE(blocks.size(), std::size_t(3));
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            QCOMPARE(blocks[i].number, int(i) + 4);
            QCOMPARE(blocks[i].samples[0], std::uint8_t(i + 4));
        }
        QCOMPARE(outFiles(), QStringList{QStringLiteral("all.csv")});
    }

    // Measured from a file, blocks end with their statistics as a run on the device does:
    // for more than one block, unless --quiet.
    void inputMeasured_data() {
        QTest::addColumn<int>("blocks");
        QTest::addColumn<bool>("quiet");
        QTest::addRow("three blocks") << 3 << false;
        QTest::addRow("three blocks, quiet") << 3 << true;
        QTest::addRow("one block") << 1 << false;
    }
    void inputMeasured() {
        QFETCH(int, blocks);
        QFETCH(bool, quiet);
        const QString input = path(QStringLiteral("run.jsonl"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        SampleCodes codes{};
        for (int number = 1; number <= blocks; ++number) {
            // A square wave of 50 Hz, 100 codes high.
            for (std::size_t i = 0; i < codes.size(); ++i)
                codes[i] = std::uint8_t(i / 50 % 2 ? 150 : 50);
            file.write(FindBlockFormat(u"jsonl")->write(
                {number, QDateTime(), QString(), std::nullopt, codes}, {}));
        }
        file.close();
        QStringList arguments{QStringLiteral("-i"),
                              input,
                              QStringLiteral("--measure"),
                              QStringLiteral("-f"),
                              QStringLiteral("jsonl"),
                              QStringLiteral("-o"),
                              out(QStringLiteral("measured.jsonl"))};
        if (quiet)
            arguments << QStringLiteral("--quiet");
        QProcess capture;
        StartProgram(capture, kCapture, arguments);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), 0);
        const QByteArray errors = capture.readAllStandardError();
        if (quiet || blocks == 1) {
            QVERIFY2(errors.isEmpty(), errors.constData());
        } else {
            QVERIFY2(errors.startsWith("varn-scope-capture: measurements of 3 blocks\n"
                                       "item\tcount\tmin\tmax\tmean\tstd dev\n"),
                     errors.constData());
            QVERIFY2(errors.contains("\nfrequency_hz\t3\t50.00\t50.00\t50.00\t0.00\n"),
                     errors.constData());
        }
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

QTEST_GUILESS_MAIN(CaptureInputTest)
#include "CaptureInputTest.moc"
