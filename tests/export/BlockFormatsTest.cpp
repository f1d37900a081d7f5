// The format table against what the README and the manual page say of it: every row listed,
// nothing listed that is no row.
#include "BlockFormats.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

QString SourceText(const char* name) {
    QFile file(QStringLiteral(VARN_SOURCE_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

class BlockFormatsTest : public QObject {
    Q_OBJECT

private slots:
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

    void lookUp() {
        QCOMPARE(FindBlockFormat(u"csv"), &BlockFormats()[1]);
        QCOMPARE(FindBlockFormat(u"CSV"), nullptr);
        QCOMPARE(FindBlockFormat(u""), nullptr);
    }
};

QTEST_GUILESS_MAIN(BlockFormatsTest)
#include "BlockFormatsTest.moc"
