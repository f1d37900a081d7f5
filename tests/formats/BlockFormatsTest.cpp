// The format table: what each row says of itself holds for what its writer writes and its
// reader reads, and the README and the manual page list every row and nothing else.
#include "BlockFormats.h"
#include "PlotPicture.h"
#include "SampleWav.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

QString SourceText(const char* name) {
    QFile file(QStringLiteral(VARN_SOURCE_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

SampleCodes Ramp(int offset) {
    SampleCodes codes{};
    for (std::size_t i = 0; i < codes.size(); ++i)
        codes[i] = std::uint8_t((i * 7 + std::size_t(offset)) % 256);
    return codes;
}

// What the capture writes for blocks 1 to `count` in one stream.
QByteArray Stream(const BlockFormat& format, int count) {
    QByteArray bytes;
    for (int number = 1; number <= count; ++number) {
        const SampleCodes codes = Ramp(number);
        bytes += format.write(
            {number, QDateTime::currentDateTimeUtc(), QStringLiteral("rise-a"), 128, codes},
            {number == 1, count > 1});
    }
    return bytes;
}

QString Problem(const BlockRead& read) {
    const auto* error = std::get_if<ReadError>(&read);
    return error ? error->where + u' ' + error->reason : QString();
}

void AddEveryFormat() {
    QTest::addColumn<QString>("name");
    for (const BlockFormat& format : BlockFormats())
        QTest::newRow(format.name.data()) << Text(format.name);
}

const BlockFormat& Row(const QString& name) {
    const BlockFormat* format = FindBlockFormat(name);
    Q_ASSERT(format);
    return *format;
}

} // namespace

class BlockFormatsTest : public QObject {
    Q_OBJECT

private slots:
    // This suite draws as the window does, with display's drawers linked in.
    void initTestCase() { ProvidePictureDrawers(PlotPictureDrawers()); }

    void picturesDrawThroughTheProvidedDrawers_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QByteArray>("drawn");
        QTest::newRow("png") << "png" << 3 << QByteArray("png at 3 of 501 codes");
        QTest::newRow("svg") << "svg" << 3 << QByteArray("svg of 501 codes");
        QTest::newRow("pdf") << "pdf" << 1 << QByteArray("pdf of 501 codes");
    }
    // A picture row writes what the drawers provided at start draw of its block, at its scale:
    // the capture's come from a module, not from the table.
    void picturesDrawThroughTheProvidedDrawers() {
        QFETCH(QString, name);
        QFETCH(int, scale);
        QFETCH(QByteArray, drawn);
        ProvidePictureDrawers(
            {[](const PlotContent& content, qreal at) {
                 return "png at " + QByteArray::number(at) + " of " +
                        QByteArray::number(qsizetype(content.trace.size())) + " codes";
             },
             [](const PlotContent& content) {
                 return "svg of " + QByteArray::number(qsizetype(content.trace.size())) + " codes";
             },
             [](const PlotContent& content) {
                 return "pdf of " + QByteArray::number(qsizetype(content.trace.size())) + " codes";
             }});
        const QByteArray written = Row(name).write(
            {1, {}, QStringLiteral("free"), std::nullopt, Ramp(1)}, {true, false, scale});
        ProvidePictureDrawers(PlotPictureDrawers());
        QCOMPARE(written, drawn);
    }

    // The README's list is the table, row for row and in its order.
    void readmeListsTheTable() {
        const QString readme = SourceText("README.md");
        const qsizetype start = readme.indexOf(QStringLiteral("| format | what it writes |"));
        QVERIFY2(start >= 0, "the README has no list of the formats");
        QStringList listed;
        const QRegularExpression row(QStringLiteral("^\\| `([^`]+)` \\| (.*) \\|$"),
                                     QRegularExpression::MultilineOption);
        const QString list =
            readme.mid(start, readme.indexOf(QStringLiteral("\n\n"), start) - start);
        for (const auto& match : row.globalMatch(list))
            listed << match.captured(1) + u'\t' + match.captured(2);
        QStringList rows;
        for (const BlockFormat& format : BlockFormats())
            rows << Text(format.name) + u'\t' + Text(format.summary);
        QCOMPARE(listed, rows);
    }

    // The manual page's --format item names every format.
    void manualPageNamesEveryFormat() {
        const QString page = SourceText("packaging/varn-scope-capture.1.in");
        const qsizetype start = page.indexOf(QStringLiteral("\\-\\-format"));
        const QString item = page.mid(start, page.indexOf(QStringLiteral("\n.TP"), start) - start);
        QVERIFY(start >= 0);
        for (const BlockFormat& format : BlockFormats())
            QVERIFY2(item.contains(QStringLiteral("\n.B ") + Text(format.name) + u'\n'),
                     format.name.data());
    }

    // The Debian package's description names every format, and the server beside the capture,
    // as does the software centres' listing.
    void packageDescriptionNamesEveryFormat() {
        const QString description = SourceText("packaging/description");
        for (const BlockFormat& format : BlockFormats())
            QVERIFY2(description.contains(
                         QRegularExpression(QStringLiteral("\\b%1\\b").arg(Text(format.name)))),
                     format.name.data());
        for (const char* file :
             {"packaging/description", "packaging/org.example.varn_scope.metainfo.xml"})
            QVERIFY2(SourceText(file).contains(QStringLiteral("varn-scope-server serves")), file);
    }

    void lookUp() {
        QCOMPARE(FindBlockFormat(u"csv"), &BlockFormats()[1]);
        QCOMPARE(FindBlockFormat(u"CSV"), nullptr);
        QCOMPARE(FindBlockFormat(u""), nullptr);
        QCOMPARE(FindBlockFormat(u"pdf")->kind, FormatKind::Picture);
    }

    // Every dialog filter is one the dialogs can tell from the others, with the row's endings.
    void dialogFilters() {
        QSet<QString> filters;
        for (const BlockFormat& format : BlockFormats()) {
            const QString filter = DialogFilter(format);
            QVERIFY2(!filters.contains(filter), qPrintable(filter));
            filters.insert(filter);
            QVERIFY(!format.extensions.empty());
            for (const std::string_view extension : format.extensions)
                QVERIFY2(filter.contains(QStringLiteral("*.") + Text(extension)),
                         qPrintable(filter));
        }
        QCOMPARE(DialogFilter(Row(QStringLiteral("png"))), QStringLiteral("PNG image (*.png)"));
    }

    // A name's ending finds its format among those offered, in any case; a shared ending
    // finds the first offered.
    void endings_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("format");
        QTest::newRow("sr") << "sr"
                            << "sr";
        QTest::newRow("capitals") << "JSONL"
                                  << "jsonl";
        QTest::newRow("shared by samples and measurements") << "csv"
                                                            << "csv";
        QTest::newRow("a picture's, not offered") << "png" << QString();
        QTest::newRow("none") << "" << QString();
    }
    void endings() {
        QFETCH(QString, suffix);
        QFETCH(QString, format);
        const std::vector<const BlockFormat*> data = FormatsOf(FormatKind::Data);
        const BlockFormat* found = FormatWithEnding(data, suffix);
        QCOMPARE(found ? FormatName(*found) : QString(), format);
    }

    void writesOneBlock_data() { AddEveryFormat(); }
    // One block, whole: a picture draws it, the other rows that read back give its codes again.
    void writesOneBlock() {
        QFETCH(QString, name);
        const BlockFormat& format = Row(name);
        const QByteArray bytes = Stream(format, 1);
        QVERIFY(!bytes.isEmpty());
        QCOMPARE(format.kind == FormatKind::Picture, format.draw != nullptr);
        if (format.kind == FormatKind::Picture)
            QCOMPARE(format.write({1, {}, QStringLiteral("free"), std::nullopt, Ramp(1)}, {}),
                     format.draw({Ramp(1), {}}, 1));
        if (!format.read)
            return;
        // The table picks the row's own reader for what the row wrote.
        const auto read = ReadBlocks(bytes);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Problem(read)));
        QCOMPARE(std::get<BlockList>(read).size(), std::size_t(1));
        QVERIFY(std::get<BlockList>(read).front().samples == Ramp(1));
    }

    void severalBlocksInOneFile_data() {
        QTest::addColumn<QString>("name");
        for (const BlockFormat& format : BlockFormats())
            if (format.blocks != BlocksPerFile::One && format.read)
                QTest::newRow(format.name.data()) << Text(format.name);
    }
    // Where the table says several blocks follow one another in a file or a stream, three
    // written one after the other read back as three.
    void severalBlocksInOneFile() {
        QFETCH(QString, name);
        const auto read = ReadBlocks(Stream(Row(name), 3));
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Problem(read)));
        const BlockList& blocks = std::get<BlockList>(read);
        QCOMPARE(blocks.size(), std::size_t(3));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            QVERIFY(blocks[i].samples == Ramp(int(i) + 1));
    }

    void pictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("png") << "png" << QByteArray("\x89PNG");
        QTest::newRow("svg") << "svg" << QByteArray("<?xml");
        QTest::newRow("pdf") << "pdf" << QByteArray("%PDF-");
    }
    void pictures() {
        QFETCH(QString, name);
        QFETCH(QByteArray, start);
        QVERIFY(Stream(Row(name), 1).startsWith(start));
    }

    // Python's own reader takes the sound as mono 8-bit at 5 kHz, its frames the block's codes.
    void wavReadByPython() {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFile::exists(python))
            QSKIP("no /usr/bin/python3");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString name = folder.filePath(QStringLiteral("block.wav"));
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Stream(Row(QStringLiteral("wav")), 1));
        file.close();
        QProcess process;
        process.start(python, {QStringLiteral("-c"),
                               QStringLiteral("import sys, wave\n"
                                              "w = wave.open(sys.argv[1])\n"
                                              "print(w.getnchannels(), w.getsampwidth(), "
                                              "w.getframerate(), w.getnframes(), "
                                              "w.readframes(1000).hex())\n"),
                               name});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const SampleCodes codes = Ramp(1);
        const QByteArray expected =
            "1 1 5000 501 " +
            QByteArray(reinterpret_cast<const char*>(codes.data()), qsizetype(codes.size()))
                .toHex() +
            '\n';
        QCOMPARE(process.readAllStandardOutput(), expected);
    }

    // A sound that is not one block as the device records it is refused with what it is.
    void wavRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray good = Stream(Row(QStringLiteral("wav")), 1);
        const auto changed = [&good](qsizetype at, quint32 value, int width) {
            QByteArray bytes = good;
            if (width == 2)
                qToLittleEndian(quint16(value), bytes.data() + at);
            else
                qToLittleEndian(value, bytes.data() + at);
            return bytes;
        };
        QTest::newRow("stereo") << changed(22, 2, 2) << "the sound has 2 channels, not 1";
        QTest::newRow("16 bits") << changed(34, 16, 2) << "the sound is not 8-bit PCM";
        QTest::newRow("compressed") << changed(20, 3, 2) << "the sound is not 8-bit PCM";
        QTest::newRow("8 kHz") << changed(24, 8000, 4)
                               << "the sound is sampled at 8000 Hz, not 5000 Hz (the device's)";
        QTest::newRow("500 samples")
            << changed(40, 500, 4) << "the sound has 500 samples, not one block's 501";
        QTest::newRow("cut short")
            << good.left(200) << "the chunk \"data\" is longer than the file";
        QTest::newRow("no data") << good.left(36)
                                 << "the sound has no \"fmt \" or no \"data\" chunk";
    }
    void wavRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QCOMPARE(Problem(ReadBlocks(bytes)).trimmed(), reason);
    }
};

QTEST_MAIN(BlockFormatsTest)
#include "BlockFormatsTest.moc"
