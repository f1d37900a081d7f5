// varn-scope-capture's formats against varn-scope-sim: what it writes, byte for byte, and
// what it measures, to standard output and to a file per block.
#include "CaptureRig.h"

#include "BlockFormats.h"
#include "Measurements.h"
#include "SampleFile.h"

#include "NoDisplay.h"
#include "SimLog.h"

#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <vector>

namespace {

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

class CaptureFormatsTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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
                                     "neg_width_ms,duty_pct,rise_ms,fall_ms,fundamental_hz,"
                                     "thd_db,sinad_db,snr_db,sfdr_db,enob_bits\r"));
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

    // The spectrum format: a row per bin from 0 Hz to 2.5 kHz, the sine's peak where it is and
    // at its RMS under the flat top; blocks apart by their number when there are several.
    void spectrumFormat_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("window");
        QTest::newRow("one block, hann") << 1 << "hann";
        QTest::newRow("one block, flattop") << 1 << "flattop";
        QTest::newRow("two blocks, rect") << 2 << "rect";
    }
    void spectrumFormat() {
        QFETCH(int, count);
        QFETCH(QString, window);
        startSimulator({"--a-wave", "sine", "--a-freq", "120", "--a-amplitude", "100"});
        QProcess capture;
        QCOMPARE(runCapture(capture,
                            {"-f", "spectrum", "-n", QString::number(count), "--window", window}),
                 0);
        const QList<QByteArray> rows = capture.readAllStandardOutput().split('\n');
        const bool several = count > 1;
        QCOMPARE(rows[0], several ? QByteArray("block,frequency_hz,dbv\r")
                                  : QByteArray("frequency_hz,dbv\r"));
        QCOMPARE(rows.size(), 1 + count * 251 + 1);
        for (int block = 0; block < count; ++block) {
            double peakHz = 0;
            double peakDbv = -1000;
            for (int bin = 0; bin < 251; ++bin) {
                QList<QByteArray> cells = rows[1 + block * 251 + bin].chopped(1).split(',');
                if (several)
                    QCOMPARE(cells.takeFirst(), QByteArray::number(block + 1));
                QCOMPARE(cells.size(), 2);
                QCOMPARE(cells[0].toDouble(), 10.0 * bin);
                if (bin > 2 && cells[1].toDouble() > peakDbv) {
                    peakDbv = cells[1].toDouble();
                    peakHz = cells[0].toDouble();
                }
            }
            QCOMPARE(peakHz, 120.0);
            // 2 V peak: 1.414 V RMS, +3.01 dBV; the flat top holds it within 0.1 dB.
            if (window == QStringLiteral("flattop"))
                QVERIFY2(std::abs(peakDbv - 3.01) < 0.1, qPrintable(QString::number(peakDbv)));
        }
    }

    // --average: each block written is the average of its fetches, each armed and fetched as
    // a block of its own, in fractions of a code that are exact; jsonl says how many.
    void averaged_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("jsonl") << "jsonl";
        QTest::newRow("csv") << "csv";
    }
    void averaged() {
        QFETCH(QString, format);
        startSimulator({"--a-wave", "sine", "--a-noise", "6"});
        QProcess capture;
        QCOMPARE(runCapture(capture, {"-f", format, "-n", "2", "--average", "4"}), 0);
        const QByteArray output = capture.readAllStandardOutput();
        // Eight fetches for two blocks.
        awaitFetches(8);
        QCOMPARE(Contents(log()).count("rx 114\n"), 8);
        std::vector<double> samples;
        if (format == QStringLiteral("jsonl")) {
            const QList<QByteArray> lines = output.split('\n');
            QCOMPARE(lines.size(), 3);
            for (int block = 0; block < 2; ++block) {
                const QJsonObject object = QJsonDocument::fromJson(lines[block]).object();
                QCOMPARE(object.value("block").toInt(), block + 1);
                QCOMPARE(object.value("averaged").toInt(), 4);
                const QJsonArray values = object.value("samples").toArray();
                QCOMPARE(values.size(), kSampleCount);
                for (const QJsonValue& value : values)
                    samples.push_back(value.toDouble());
            }
        } else {
            const QList<QByteArray> rows = output.split('\n');
            QCOMPARE(rows[0], QByteArray("block,index,time_ms,raw,volts\r"));
            QCOMPARE(rows.size(), 1 + 2 * kSampleCount + 1);
            for (int row = 1; row <= 2 * kSampleCount; ++row) {
                const QList<QByteArray> cells = rows[row].chopped(1).split(',');
                const double raw = cells[3].toDouble();
                // The volts are the raw value's, exactly: 50 codes to the volt.
                QCOMPARE(cells[4], QString::number(raw / 50, 'f', 9)
                                       .remove(QRegularExpression("\\.?0+$"))
                                       .toLatin1());
                samples.push_back(raw);
            }
        }
        // Quarters of a code, and with noise of ±6 codes some that are not whole.
        bool fraction = false;
        for (const double sample : samples) {
            QCOMPARE(std::fmod(sample * 4, 1.0), 0.0);
            fraction |= std::fmod(sample, 1.0) != 0.0;
        }
        QVERIFY(fraction);
    }

    // The formats of a file per block, from the device: each file reads back to its block.
    void filePerBlock_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("sr") << "sr";
        QTest::newRow("wav") << "wav";
        QTest::newRow("png") << "png";
        QTest::newRow("svg") << "svg";
        QTest::newRow("pdf") << "pdf";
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
            if (format == u"sr" || format == u"wav") {
                const auto read = ReadBlockFile(file);
                QVERIFY(std::holds_alternative<BlockList>(read));
                const SampleCodes& codes = std::get<BlockList>(read).front().samples;
                QCOMPARE(QByteArray(reinterpret_cast<const char*>(codes.data()), kSampleCount),
                         blocks[i]);
            } else if (format == u"png") {
                const QImage image(file);
                QCOMPARE(image.height(), 2 * 273);
            } else if (format == u"pdf") {
                QVERIFY(Contents(file).startsWith("%PDF-"));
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
};

QTEST_GUILESS_MAIN(CaptureFormatsTest)
#include "CaptureFormatsTest.moc"
