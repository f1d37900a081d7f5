// The server's manual page against its command table: every command the instrument takes is
// described there under its own heading, in the table's long form, and nothing else is.
#include "Instrument.h"
#include "Measurements.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QTest>

namespace {

QString ManualPage() {
    QFile file(QStringLiteral(VARN_SOURCE_DIR "/packaging/varn-scope-server.1.in"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The SCPI section's text, from its heading to the next.
QString ScpiSection(const QString& page) {
    const qsizetype start = page.indexOf(QStringLiteral("\n.SH SCPI\n"));
    const qsizetype end = page.indexOf(QStringLiteral("\n.SH "), start + 1);
    return start < 0 ? QString() : page.mid(start, end - start);
}

// The headers named in the headings of the section's entries (the line after each .TP or .TQ),
// as written: ":TRIGger:SOURce?", "*ESE", ":[SENSe:]AVERage:COUNt".
QSet<QString> DescribedHeaders(const QString& section) {
    static const QRegularExpression header(
        QStringLiteral("(?:^|[\\s\"])([:*][A-Za-z\\[][A-Za-z0-9:\\[\\]]*[?]?)"));
    QSet<QString> headers;
    const QStringList lines = section.split(u'\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        // An entry's heading, and the headings .TQ adds to it.
        if (lines[i] != QStringLiteral(".TP") && lines[i] != QStringLiteral(".TQ"))
            continue;
        QString heading = lines[i + 1];
        heading.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        for (const auto& match : header.globalMatch(heading))
            if (!match.captured(1).endsWith(u':'))
                headers.insert(match.captured(1));
    }
    return headers;
}

} // namespace

class CommandTableTest : public QObject {
    Q_OBJECT

private slots:
    void everyCommandDescribed() {
        const QString section = ScpiSection(ManualPage());
        QVERIFY2(!section.isEmpty(), "the manual page has no SCPI section");
        const QSet<QString> described = DescribedHeaders(section);
        QSet<QString> table;
        for (const Instrument::Command& command : Instrument::commands()) {
            const QString pattern = QString::fromLatin1(command.pattern);
            table.insert(pattern.startsWith(u'*') ? pattern : u':' + pattern);
        }
        for (const QString& header : table)
            QVERIFY2(described.contains(header),
                     qPrintable(header + QStringLiteral(" has no entry in the manual page")));
        for (const QString& header : described)
            QVERIFY2(table.contains(header),
                     qPrintable(header + QStringLiteral(" is described but not a command")));
    }

    // The measurements are one query each, listed in the :MEASure: entry.
    void everyMeasurementListed() {
        const QString section = ScpiSection(ManualPage());
        const qsizetype entry = section.indexOf(QStringLiteral(":MEASure:"));
        QVERIFY2(entry >= 0, "the manual page has no :MEASure: entry");
        const QString text =
            section.mid(entry, section.indexOf(QStringLiteral("\n.TP"), entry) - entry);
        static const QRegularExpression word(QStringLiteral("\\b([A-Z][A-Za-z]*)\\b"));
        QSet<QString> listed;
        for (const auto& match : word.globalMatch(text))
            listed.insert(match.captured(1));
        for (const ItemInfo& info : Items())
            QVERIFY2(listed.contains(QString::fromLatin1(info.scpi)),
                     qPrintable(QString::fromLatin1(info.scpi) +
                                QStringLiteral(" is not listed under :MEASure:")));
    }
};

QTEST_GUILESS_MAIN(CommandTableTest)
#include "CommandTableTest.moc"
