// Every format written and read back to the same codes, and files that must be refused.
#include "BlockFiles.h"
#include "BlockFormats.h"
#include "SigrokSession.h"
#include "ZipArchive.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <array>
#include <cstdint>

namespace {

SampleCodes Ramp(int offset) {
    SampleCodes codes{};
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::uint8_t((i * 7 + std::size_t(offset)) % 256);
    return codes;
}

// The bytes the capture writes for `blocks` blocks in one stream or file.
QByteArray Written(const char* format, int blocks) {
    const BlockFormat* row = FindBlockFormat(QString::fromLatin1(format));
    QByteArray bytes;
    for (int number = 1; number <= blocks; ++number) {
        const SampleCodes codes = Ramp(number);
        const BlockRecord record{number, QDateTime::currentDateTimeUtc(), QStringLiteral("rise-a"),
                                 128, codes};
        bytes += row->write(record, {number == 1, blocks > 1});
    }
    return bytes;
}

QByteArray Session(const QByteArray& metadata, const QByteArray& samples,
                   const QString& dataName = QStringLiteral("analog-1-1-1")) {
    const std::array<ZipEntry, 3> entries{{{QStringLiteral("version"), "2"},
                                           {QStringLiteral("metadata"), metadata},
                                           {dataName, samples}}};
    return WriteZip(entries, QDateTime::currentDateTime());
}

const QByteArray kMetadata = "[global]\nsigrok version=0.5.2\n[device 1]\nsamplerate=5 kHz\n"
                             "total analog=1\nanalog1=A\n";

QByteArray Floats(qsizetype count, float value) {
    QByteArray data(count * 4, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian(value, data.data() + i * 4);
    return data;
}

QByteArray Repeated(const QByteArray& line, int times) {
    QByteArray text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

// A ZIP whose one entry states `stated` bytes but deflates from a much larger run of zeros.
QByteArray Bomb(qsizetype inflated, qsizetype stated) {
    const std::array<ZipEntry, 1> entries{
        {{QStringLiteral("analog-1-1-1"), QByteArray(inflated, '\0')}}};
    QByteArray zip = WriteZip(entries, QDateTime::currentDateTime());
    // The sizes in the local header (at 22) and in the directory entry.
    const qsizetype central = zip.indexOf("PK\x01\x02");
    qToLittleEndian(quint32(stated), zip.data() + 22);
    qToLittleEndian(quint32(stated), zip.data() + central + 24);
    return zip;
}

QString Problem(const BlockRead& read) {
    const auto* error = std::get_if<ReadError>(&read);
    return error ? error->where + u' ' + error->reason : QString();
}

} // namespace

class BlockFilesTest : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("blocks");
        for (const char* format : {"dat", "csv", "jsonl"}) {
            QTest::addRow("%s, one", format) << QByteArray(format) << 1;
            QTest::addRow("%s, three", format) << QByteArray(format) << 3;
        }
        QTest::addRow("sr") << QByteArray("sr") << 1;
    }

    // Every code 0 to 255 goes out and comes back, through volts too.
    void roundTrip() {
        QFETCH(QByteArray, format);
        QFETCH(int, blocks);
        const auto read = ReadBlocks(Written(format.constData(), blocks));
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Problem(read)));
        const auto& list = std::get<BlockList>(read);
        QCOMPARE(int(list.size()), blocks);
        for (int i = 0; i < blocks; ++i) {
            QCOMPARE(list[std::size_t(i)].number, i + 1);
            QVERIFY(list[std::size_t(i)].samples == Ramp(i + 1));
        }
    }

    // What sigrok-cli writes: the channel's samples in several chunks, more than one block's.
    void sessionInChunks() {
        const std::array<ZipEntry, 4> entries{
            {{QStringLiteral("version"), "2"},
             {QStringLiteral("metadata"),
              "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal "
              "probes=1\nsamplerate=5 kHz\ntotal analog=1\nprobe1=D0\nanalog2=A0\nunitsize=1\n"},
             {QStringLiteral("analog-1-2-1"), Floats(400, 1.0f)},
             {QStringLiteral("analog-1-2-2"), Floats(200, 7.5f)}}};
        const auto read = ReadSigrokSession(WriteZip(entries, QDateTime::currentDateTime()));
        QVERIFY(std::holds_alternative<BlockList>(read));
        const SampleCodes& codes = std::get<BlockList>(read).front().samples;
        QCOMPARE(codes[399], std::uint8_t(50));
        // Beyond 5.1 V the device reads its highest code.
        QCOMPARE(codes[400], std::uint8_t(255));
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("where");
        const QByteArray dat = Repeated("12\r\n", 501);
        const QByteArray csvHeader = "index,time_ms,raw,volts\r\n";
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("dat short") << Repeated("12\r\n", 500) << QStringLiteral("line 500");
        QTest::newRow("dat value 256")
            << QByteArray(dat).replace(40, 2, "256") << QStringLiteral("line 11");
        QTest::newRow("dat sign") << QByteArray("-1\r\n") + dat << QStringLiteral("line 1");
        QTest::newRow("dat binary") << QByteArray("\x7f"
                                                  "ELF\x02\x01\x01\0\0",
                                                  9)
                                    << QStringLiteral("line 1");
        QTest::newRow("dat long line") << QByteArray(100000, '1') << QStringLiteral("line 1");
        QTest::newRow("csv a million lines") << Written("csv", 2000) << QString();
        QTest::newRow("csv header")
            << QByteArray("index,raw\r\n0,0\r\n") << QStringLiteral("line 1");
        QTest::newRow("csv raw out of range") << csvHeader + "0,0.0,300,6.00\r\n"
                                              << QStringLiteral("line 2");
        QTest::newRow("csv index") << csvHeader + "0,0.0,1,0.02\r\n2,0.4,1,0.02\r\n"
                                   << QStringLiteral("line 3");
        QTest::newRow("csv truncated") << csvHeader + "0,0.0,1,0.02\r\n"
                                       << QStringLiteral("line 2");
        QTest::newRow("jsonl broken")
            << QByteArray("{\"samples\":[1,2") << QStringLiteral("line 1");
        QTest::newRow("jsonl 500 samples") << "{\"samples\":[" + Repeated("1,", 499) + "1]}\n"
                                           << QStringLiteral("line 1");
        QTest::newRow("jsonl value 1e9") << "{\"samples\":[1e9," + Repeated("1,", 499) + "1]}\n"
                                         << QStringLiteral("line 1");
        QTest::newRow("jsonl fraction") << "{\"samples\":[1.5," + Repeated("1,", 499) + "1]}\n"
                                        << QStringLiteral("line 1");
        QTest::newRow("zip truncated") << Session(kMetadata, Floats(501, 1)).left(200) << QString();
        QTest::newRow("zip bomb") << Bomb(64 << 20, 2004)
                                  << QStringLiteral("entry \"analog-1-1-1\"");
        QTest::newRow("zip claims too much")
            << Bomb(2004, 1 << 30) << QStringLiteral("entry \"analog-1-1-1\"");
        QTest::newRow("sr not a session")
            << WriteZip(std::array<ZipEntry, 1>{{{"a", "b"}}}, {}) << QString();
        QTest::newRow("sr rate") << Session(QByteArray(kMetadata).replace("5 kHz", "1 MHz"),
                                            Floats(501, 1))
                                 << QStringLiteral("entry \"metadata\"");
        QTest::newRow("sr two analog")
            << Session(QByteArray(kMetadata).replace("total analog=1", "total analog=2"),
                       Floats(501, 1))
            << QStringLiteral("entry \"metadata\"");
        // Analog channels are numbered after the logic ones: a count at the top of int has
        // no channel after it.
        QTest::newRow("sr logic channels at the int limit")
            << Session("[device 1]\nsamplerate=5 kHz\ntotal probes=2147483647\n"
                       "total analog=1\n",
                       Floats(501, 1))
            << QString();
        QTest::newRow("sr metadata over 1 MiB")
            << Session(kMetadata + Repeated("k=v\n", 300000), Floats(501, 1))
            << QStringLiteral("entry \"metadata\"");
        QTest::newRow("sr short") << Session(kMetadata, Floats(500, 1))
                                  << QStringLiteral("entry \"analog-1-1-1\"");
        QTest::newRow("sr not a number")
            << Session(kMetadata, Floats(501, qQNaN())) << QStringLiteral("entry \"analog-1-1-1\"");
        QTest::newRow("sr no samples")
            << Session(kMetadata, Floats(501, 1), "analog-1-2-1") << QString();
        QByteArray badCrc = Session(kMetadata, Floats(501, 1));
        badCrc[badCrc.lastIndexOf("PK\x01\x02") + 16] ^= 1;
        QTest::newRow("sr checksum") << badCrc << QStringLiteral("entry \"analog-1-1-1\"");
    }

    // Refused with the place at fault, whatever the file is.
    void refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, where);
        const auto read = ReadBlocks(bytes);
        QVERIFY(std::holds_alternative<ReadError>(read));
        QCOMPARE(std::get<ReadError>(read).where, where);
        QVERIFY(!std::get<ReadError>(read).reason.isEmpty());
    }

    // The message names the file and the line; a file over the limit is not read whole.
    void fileMessages() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("Output.dat"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Repeated("300\r\n", 501));
        file.close();
        const auto read = ReadBlockFile(name);
        QVERIFY(std::holds_alternative<QString>(read));
        QVERIFY2(std::get<QString>(read).contains(QStringLiteral("Output.dat\", line 1: ")),
                 qPrintable(std::get<QString>(read)));

        const auto missing = ReadBlockFile(folder.filePath(QStringLiteral("none.dat")));
        QVERIFY(std::get<QString>(missing).contains(QStringLiteral("none.dat")));
    }
};

QTEST_GUILESS_MAIN(BlockFilesTest)
#include "BlockFilesTest.moc"
