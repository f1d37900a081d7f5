// The plot as pictures: the PNG is the window's image, the SVG and the PDF parse back with the
// labels as text and each curve as one path of its points.
#include "PlotPicture.h"
#include "Cursors.h"
#include "ScopePlot.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <array>
#include <cstdint>

namespace {

using Block = std::array<std::uint8_t, 501>;

Block Wave(int period) {
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t((i % std::size_t(period)) * 255 / std::size_t(period - 1));
    return block;
}

const Block kTrace = Wave(50);
const Block kReference = Wave(125);

// The points of each path in the SVG's group `id`, and every text element's content.
struct Svg {
    QList<int> pathPoints(const QString& id) const { return paths.value(id); }
    QMap<QString, QList<int>> paths;
    QStringList texts;
    bool valid = false;
};

Svg ParseSvg(const QByteArray& bytes) {
    Svg svg;
    QXmlStreamReader xml(bytes);
    QString group;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"g")
            group = xml.attributes().value(QStringLiteral("id")).toString();
        if (xml.isStartElement() && xml.name() == u"path") {
            const QString d = xml.attributes().value(QStringLiteral("d")).toString();
            svg.paths[group].append(int(d.count(QRegularExpression(QStringLiteral("[ML]")))));
        }
        if (xml.isStartElement() && xml.name() == u"text")
            svg.texts << xml.readElementText();
    }
    svg.valid = !xml.hasError();
    return svg;
}

// The PDF's content streams, inflated: Qt deflates them as zlib streams.
QByteArray PdfContent(const QByteArray& pdf) {
    QByteArray content;
    qsizetype at = 0;
    while ((at = pdf.indexOf("/FlateDecode", at)) >= 0) {
        const qsizetype start = pdf.indexOf("stream\n", at) + 7;
        const qsizetype end = pdf.indexOf("endstream", start);
        at = end;
        QByteArray packed = pdf.mid(start, end - start);
        // qUncompress wants the size first; it grows the buffer when that is too small.
        packed.prepend(QByteArray("\x00\x01\x00\x00", 4));
        content += qUncompress(packed);
    }
    return content;
}

} // namespace

class PlotPictureTest : public QObject {
    Q_OBJECT

private slots:
    void png_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("dotsPerMetre"); // 96 per inch times the scale
        QTest::newRow("1") << 1.0 << 3780;
        QTest::newRow("1.5, a screen's ratio") << 1.5 << 5669;
        QTest::newRow("2") << 2.0 << 7559;
        QTest::newRow("3") << 3.0 << 11339;
    }

    // The PNG is pixel for pixel the image the window shows at that pixel ratio, and says the
    // density that prints it at the window's size.
    void png() {
        QFETCH(double, scale);
        QFETCH(int, dotsPerMetre);
        ScopePlot shown(scale);
        shown.DrawGrid();
        shown.DrawTrace(kTrace);
        QImage decoded = QImage::fromData(PlotPng({kTrace, {}}, scale), "PNG");
        QCOMPARE(decoded.size(), shown.image().size());
        QCOMPARE(decoded.dotsPerMeterX(), dotsPerMetre);
        QCOMPARE(decoded.dotsPerMeterY(), dotsPerMetre);
        decoded.setDevicePixelRatio(scale);
        QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), shown.image());
    }

    // The reference is drawn under the trace in its own colour.
    void reference() {
        const QImage image = PlotImage({kTrace, kReference}, 1);
        // Sample 100 of the reference is 255 * 100 / 124; the trace is at 0 there.
        QCOMPARE(image.pixel(31 + 100, 256 - kReference[100]), qRgb(0, 0, 0xff));
        QCOMPARE(image.pixel(31 + 100, 256 - kTrace[100]), qRgb(0, 0, 0));
        const QImage plain = PlotImage({kTrace, {}}, 1);
        QCOMPARE(plain.pixel(31 + 100, 256 - kReference[100]), qRgb(0xff, 0xff, 0xff));
    }

    // The cursors go over the picture where they are shown.
    void cursors() {
        const Cursors cursors;
        const QImage with = PlotImage({kTrace, {}, &cursors}, 1);
        QVERIFY(with != PlotImage({kTrace, {}}, 1));
        QVERIFY(with.pixel(31 + cursors.times[0], 128) != qRgb(0xff, 0xff, 0xff));
    }

    void svg() {
        const Svg svg = ParseSvg(PlotSvg({kTrace, kReference}));
        QVERIFY(svg.valid);
        QCOMPARE(svg.pathPoints(QStringLiteral("trace")), QList<int>{ScopePlot::kTracePoints});
        QCOMPARE(svg.pathPoints(QStringLiteral("reference")), QList<int>{ScopePlot::kTracePoints});
        // Nineteen grid lines of two points each.
        QCOMPARE(svg.pathPoints(QStringLiteral("grid")), QList<int>(19, 2));
        QCOMPARE(svg.texts.size(), 16);
        QCOMPARE(svg.texts.front(), QStringLiteral("0 V"));
        QCOMPARE(svg.texts.back(), QStringLiteral("100ms"));
        QVERIFY(ParseSvg(PlotSvg({})).pathPoints(QStringLiteral("trace")).isEmpty());
    }

    // The cursors' lines and readouts are in the SVG too, as in the PNG and the PDF.
    void svgCursors() {
        const Cursors cursors;
        const QByteArray bytes = PlotSvg({kTrace, {}, &cursors});
        const Svg svg = ParseSvg(bytes);
        QVERIFY(svg.valid);
        QCOMPARE(svg.texts.mid(svg.texts.size() - 2),
                 (QStringList{cursors.TimeReadout(), cursors.LevelReadout()}));
        QXmlStreamReader xml(bytes);
        int lines = 0;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"line")
                ++lines;
        QCOMPARE(lines, 4);
        QVERIFY(!PlotSvg({kTrace, {}}).contains("<line"));
    }

    // Every text names a generic face after the window's, so that a viewer without that face
    // takes a sans-serif one rather than its serif default.
    void svgFontFallback() {
        const Cursors cursors;
        QXmlStreamReader xml(PlotSvg({kTrace, {}, &cursors}));
        int texts = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"text")
                continue;
            ++texts;
            const QString family = xml.attributes().value(QStringLiteral("font-family")).toString();
            QVERIFY2(family.startsWith(u'\'') && family.endsWith(QStringLiteral("', sans-serif")),
                     qPrintable(family));
        }
        QCOMPARE(texts, 18);
    }

    // The page is the drawing, to the point: one point per plot pixel, no rounding margin.
    void pdfPage() {
        const QByteArray pdf = PlotPdf({kTrace, {}});
        const QRegularExpression box(
            QStringLiteral("/MediaBox \\[\\s*0 0 ([0-9.]+) ([0-9.]+)\\s*\\]"));
        const auto match = box.match(QString::fromLatin1(pdf));
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1).toDouble(), double(ScopePlot::Width()));
        QCOMPARE(match.captured(2).toDouble(), double(ScopePlot::kHeight));
    }

    // A PDF of one page, whose curve is one move and a line to each further point.
    void pdf() {
        const QByteArray pdf = PlotPdf({kTrace, {}});
        QVERIFY(pdf.startsWith("%PDF-"));
        QVERIFY(pdf.trimmed().endsWith("%%EOF"));
        QCOMPARE(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r\n") +
                     pdf.count("/Type /Page "),
                 1);
        const QByteArray content = PdfContent(pdf);
        QVERIFY(!content.isEmpty());
        // The longest run of line operators after one move is the curve's.
        qsizetype longest = 0;
        qsizetype run = 0;
        for (const QByteArray& line : content.split('\n')) {
            if (line.endsWith(" l"))
                ++run;
            else
                run = 0;
            longest = std::max(longest, run);
        }
        QCOMPARE(longest + 1, qsizetype(ScopePlot::kTracePoints));
    }
};

QTEST_MAIN(PlotPictureTest)
#include "PlotPictureTest.moc"
