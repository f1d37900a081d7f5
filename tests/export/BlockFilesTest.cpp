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
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>

#ifdef Q_OS_UNIX
#include "Pty.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// A session whose samples entry states `stated` bytes but deflates from a much larger run of
// zeros.
QByteArray Bomb(qsizetype inflated, qsizetype stated) {
    QByteArray zip = Session(kMetadata, QByteArray(inflated, '\0'));
    // The sizes in the entry's local header (at 22) and in its directory entry (at 24).
    const qsizetype local = zip.lastIndexOf("PK\x03\x04");
    const qsizetype central = zip.lastIndexOf("PK\x01\x02");
    qToLittleEndian(quint32(stated), zip.data() + local + 22);
    qToLittleEndian(quint32(stated), zip.data() + central + 24);
    return zip;
}

QString Problem(const BlockRead& read) {
    const auto* error = std::get_if<ReadError>(&read);
    return error ? error->where + u' ' + error->reason : QString();
}

#ifdef Q_OS_LINUX
// What reading a session may add to a process's peak: some buffers, never its entries.
constexpr long kMostGrowthKiB = 8 * 1024;

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when it is not there.
long StatusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').front().toLong();
    return 0;
}
#endif

// One block as a JSON line with every fact given.
QByteArray FullJsonLine(int number, const SampleCodes& codes) {
    const BlockRecord record{number,
                             QDateTime::fromString("2026-12-22T07:50:01.123Z", Qt::ISODateWithMs),
                             QStringLiteral("fall-b"), 77, codes};
    return FindBlockFormat(u"jsonl")->write(record, {});
}

// The codes 0, 1, ... 255, 0, 1, ... as a CSV written by another tool: every field quoted,
// raw values as floating-point numbers and volts as the division gives them.
QByteArray ForeignCsv() {
    QByteArray text = "\"index\",\"time_ms\",\"raw\",\"volts\"\r\n";
    for (int i = 0; i < 501; ++i)
        text += '"' + QByteArray::number(i) + "\",\"" + QByteArray::number(i * 0.2, 'g', 17) +
                "\",\"" + QByteArray::number(i % 256) + ".0\",\"" +
                QByteArray::number((i % 256) / 50.0, 'g', 17) + "\"\r\n";
    return text;
}

SampleCodes Counting() {
    SampleCodes codes{};
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::uint8_t(i % 256);
    return codes;
}

// The capture's CSV of Counting() with row `row`'s field `field` replaced by `value`.
QByteArray EditedCsv(int row, int field, const QByteArray& value) {
    QList<QByteArray> lines = Written("csv", 1).split('\n');
    QList<QByteArray> fields = lines[row].chopped(1).split(',');
    fields[field] = value;
    lines[row] = fields.join(',') + '\r';
    return lines.join('\n');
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

    void keepsWhatTheFileSays_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("level"); // -1 for none
        const SampleCodes codes = Ramp(3);
        const BlockRecord record{
            12, QDateTime::fromString("2026-12-22T07:50:01.123Z", Qt::ISODateWithMs),
            QStringLiteral("rise-a"), 128, codes};
        const BlockRecord free{5, record.fetched, QStringLiteral("free"), std::nullopt, codes};
        QTest::newRow("jsonl") << FindBlockFormat(u"jsonl")->write(record, {}) << 12
                               << "2026-12-22T07:50:01.123Z"
                               << "rise-a" << 128;
        QTest::newRow("jsonl, free")
            << FindBlockFormat(u"jsonl")->write(free, {}) << 5 << "2026-12-22T07:50:01.123Z"
            << "free" << -1;
        QTest::newRow("jsonl of another tool")
            << "{\"samples\":[" + Repeated("1,", 500) + "1]}" << 1 << ""
            << "" << -1;
        QTest::newRow("sr") << FindBlockFormat(u"sr")->write(record, {}) << 12
                            << "2026-12-22T07:50:01.123Z"
                            << "rise-a" << 128;
        QTest::newRow("sr, free") << FindBlockFormat(u"sr")->write(free, {}) << 5
                                  << "2026-12-22T07:50:01.123Z"
                                  << "free" << -1;
        QTest::newRow("sr of another tool") << Session(kMetadata, Floats(501, 1)) << 1 << ""
                                            << "" << -1;
        QTest::newRow("csv with its block column")
            << FindBlockFormat(u"csv")->write(record, {true, true}) << 12 << ""
            << "" << -1;
        QTest::newRow("dat") << FindBlockFormat(u"dat")->write(record, {}) << 1 << ""
                             << "" << -1;
    }

    // A block read back keeps its number, time, trigger and level where the file holds them,
    // and has none of them where it does not: never a value the file did not say.
    void keepsWhatTheFileSays() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, number);
        QFETCH(QString, fetched);
        QFETCH(QString, trigger);
        QFETCH(int, level);
        const auto read = ReadBlocks(bytes);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Problem(read)));
        const ReadBlock& block = std::get<BlockList>(read).front();
        QCOMPARE(block.number, number);
        QCOMPARE(block.fetched.isValid() ? block.fetched.toString(Qt::ISODateWithMs) : QString(),
                 fetched);
        QCOMPARE(block.trigger, trigger);
        QCOMPARE(block.level.value_or(-1), level);

        // Written again, what was unknown stays unknown.
        const BlockRecord again{block.number, block.fetched, block.trigger, block.level,
                                block.samples};
        const QByteArray line = FindBlockFormat(u"jsonl")->write(again, {});
        QCOMPARE(line.contains("\"trigger\":null"), trigger.isEmpty());
        QCOMPARE(line.contains("\"fetched\":null"), fetched.isEmpty());
    }

    void othersFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("codes"); // the first three
        const QByteArray bom = "\xEF\xBB\xBF";
        const QByteArray ours = Written("csv", 1);
        QTest::newRow("csv, every field quoted, raw as 74.0")
            << ForeignCsv() << QByteArray("\0\1\2", 3);
        QTest::newRow("csv, byte order mark") << bom + ours << QByteArray("\1\10\17");
        QTest::newRow("csv, trailing blank lines") << ours + "\r\n\r\n" << QByteArray("\1\10\17");
        QTest::newRow("jsonl, byte order mark")
            << bom + FullJsonLine(1, Counting()) << QByteArray("\0\1\2", 3);
        QTest::newRow("dat, byte order mark and a blank line") << bom + Written("dat", 1) + "\r\n"
                                                               << QByteArray("\1\10\17");
        for (const char* rate : {"5k", "5 KHz", "5kHz", "5000 Hz", "5000", "0.005 MHz"})
            QTest::addRow("sr, samplerate=%s", rate)
                << Session(QByteArray(kMetadata).replace("5 kHz", rate), Floats(501, 1))
                << QByteArray("\x32\x32\x32");
        QTest::newRow("sr, +Inf volts")
            << Session(kMetadata, Floats(501, qInf())) << QByteArray("\xff\xff\xff");
        QTest::newRow("sr, -Inf volts")
            << Session(kMetadata, Floats(501, -qInf())) << QByteArray("\0\0\0", 3);
    }

    // Files that spreadsheets, pandas and sigrok write, read as their codes.
    void othersFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, codes);
        const auto read = ReadBlocks(bytes);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Problem(read)));
        const BlockList& blocks = std::get<BlockList>(read);
        QCOMPARE(blocks.size(), std::size_t(1));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(blocks[0].samples.data()), 3), codes);
    }

    void messages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("says");
        QTest::newRow("csv header of another tool")
            << QByteArray("time,value\r\n0,1\r\n") << "line 1"
            << "expected index,time_ms,raw,volts";
        QTest::newRow("csv volts edited") << EditedCsv(4, 3, "4.00") << "line 5"
                                          << "the volts 4.00 are not those of the raw value 22";
        QTest::newRow("csv time edited") << EditedCsv(3, 1, "7.5") << "line 4"
                                         << "the time 7.5 ms is not that of sample 2";
        QTest::newRow("csv raw 74.5") << EditedCsv(2, 2, "74.5") << "line 3"
                                      << "not a whole number from 0 to 255";
        QTest::newRow("csv unclosed quote") << EditedCsv(2, 2, "\"1") << "line 3"
                                            << "quoted field";
        QTest::newRow("csv blank line inside") << EditedCsv(3, 0, "\r\n1") << "line 4"
                                               << "blank line";
        QTest::newRow("csv block 0") << Written("csv", 2).replace("\n1,", "\n0,") << "line 2"
                                     << "the block number is 0; blocks are numbered from 1";
        QTest::newRow("csv block too large")
            << Written("csv", 2).replace("\n1,", "\n3000000000,") << "line 2"
            << "the block number is 3000000000, more than 1000000000";
        QTest::newRow("csv block x") << Written("csv", 2).replace("\n1,", "\nx,") << "line 2"
                                     << "the block number is not a whole number";
        QTest::newRow("jsonl block 0")
            << FullJsonLine(1, Counting()).replace("\"block\":1", "\"block\":0") << "line 1"
            << "\"block\" is 0; blocks are numbered from 1";
        QTest::newRow("jsonl fetched")
            << FullJsonLine(1, Counting()).replace("2026-12", "Dec") << "line 1"
            << "\"fetched\" is not a time";
        QTest::newRow("jsonl trigger")
            << FullJsonLine(1, Counting()).replace("fall-b", "a\\nb") << "line 1"
            << "\"trigger\" is not a trigger's name";
        QTest::newRow("jsonl level") << FullJsonLine(1, Counting()).replace("77", "300") << "line 1"
                                     << "\"level\" is not a whole number from 0 to 255";
        QTest::newRow("sr entry over the limit") << Bomb(2004, 1 << 30) << "entry \"analog-1-1-1\""
                                                 << "more than the 16 MiB an entry may hold";
        QTest::newRow("sr NaN") << Session(kMetadata, Floats(501, qQNaN()))
                                << "entry \"analog-1-1-1\""
                                << "sample 0 is not a number";
    }

    // Refused in the words of the case, at the line or entry at fault.
    void messages() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, where);
        QFETCH(QString, says);
        const auto read = ReadBlocks(bytes);
        QVERIFY(std::holds_alternative<ReadError>(read));
        QCOMPARE(std::get<ReadError>(read).where, where);
        QVERIFY2(std::get<ReadError>(read).reason.contains(says),
                 qPrintable(std::get<ReadError>(read).reason));
    }

    // A session's other entries, however large they unpack, are not unpacked for the block,
    // nor more of its samples than the block takes.
    void sessionMemoryBounded() {
#ifdef Q_OS_LINUX
        const QByteArray archive = [] {
            const QByteArray zeros(15 << 20, '\0');
            std::vector<ZipEntry> entries{{QStringLiteral("version"), "2"},
                                          {QStringLiteral("metadata"), kMetadata},
                                          { QStringLiteral("analog-1-1-1"),
                                            Floats(501, 1) + zeros }};
            for (int i = 1; i <= 3; ++i)
                entries.push_back({QStringLiteral("logic-1-%1").arg(i), zeros});
            return WriteZip(entries, QDateTime::currentDateTime());
        }();
        QVERIFY(archive.size() < (1 << 20));
        // Read in a child, which starts its peak afresh where the system lets it (clear_refs)
        // and otherwise measures it against the parent's, whose pages it shares from the start.
        rusage own{};
        ::getrusage(RUSAGE_SELF, &own);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            const int clear = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
            const bool fresh = clear >= 0 && ::write(clear, "5", 1) == 1;
            const long before = StatusKiB("VmRSS:");
            const auto read = ReadSigrokSession(archive);
            if (!std::holds_alternative<BlockList>(read))
                ::_exit(1);
            ::_exit(fresh && StatusKiB("VmHWM:") - before >= kMostGrowthKiB ? 2 : 0);
        }
        int status = 0;
        rusage used{};
        QCOMPARE(::wait4(child, &status, 0, &used), child);
        QVERIFY(WIFEXITED(status));
        QVERIFY2(WEXITSTATUS(status) != 2, "the child's own peak grew too much");
        QCOMPARE(WEXITSTATUS(status), 0);
        const long grownKiB = used.ru_maxrss - own.ru_maxrss;
        QVERIFY2(grownKiB < kMostGrowthKiB, qPrintable(QStringLiteral("%1 KiB").arg(grownKiB)));
#else
        QSKIP("Measures a child's peak memory with fork and wait4.");
#endif
    }

    void notARegularFile_data() {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("FIFO") << false;
        QTest::newRow("terminal") << true;
    }

    // A FIFO or a terminal (a port's name typed for the file) is refused at once, with a
    // message, never opened to wait for a writer or read for ever.
    void notARegularFile() {
#ifdef Q_OS_UNIX
        QFETCH(bool, terminal);
        QTemporaryDir folder;
        const QString fifo = folder.filePath(QStringLiteral("blocks.jsonl"));
        std::optional<Pty> pty;
        if (terminal)
            pty.emplace();
        else
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString name = terminal ? pty->devicePath() : fifo;
        auto reading = std::async(std::launch::async, [name] { return ReadBlockFile(name); });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            // Let the read go before failing: a writer for the FIFO, an end for the terminal.
            if (terminal)
                pty.reset();
            else
                ::close(::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK));
            reading.wait();
            QFAIL("The read waited on what is not a regular file.");
        }
        const auto read = reading.get();
        QVERIFY(std::holds_alternative<QString>(read));
        QVERIFY2(std::get<QString>(read).contains(QStringLiteral("not a regular file")),
                 qPrintable(std::get<QString>(read)));
#else
        QSKIP("Needs FIFOs and pseudo-terminals.");
#endif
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
