// The plot as a picture: the raster through Canvas, the vector pictures through a record of the
// same drawing operations.
#include "PlotPicture.h"

#include "Canvas.h"
#include "Cursors.h"
#include "PlotDrawing.h"
#include "ScopePlot.h"
#include "WindowFont.h"

#include <QBuffer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPdfWriter>
#include <QPolygonF>

#include <utility>
#include <variant>
#include <vector>

namespace {

// What the Windows plot was laid out at; a PNG says so, times its scale.
constexpr qreal kPixelsPerInch = 96;
constexpr qreal kMetresPerInch = 0.0254;
// A PDF page is measured in whole points, which one point per plot pixel fills exactly.
constexpr int kPointsPerInch = 72;
// zlib's fastest level (Qt counts 0 to 100 for zlib's 0 to 9): on the plot's long runs of one
// colour it packs nearly as tight as the default, in a third of the time.
constexpr int kPngCompression = 11;
// A line through plot pixels runs through their middles.
constexpr qreal kMiddle = 0.5;

QColor Face() {
    return QGuiApplication::palette().color(QPalette::Window);
}

// The plot's drawing operations, kept as shapes in plot pixels.
class VectorCanvas {
public:
    struct Box {
        QRect cells; // right and bottom included
        QColor pen;
        QColor brush;
    };
    struct Path {
        QColor pen;
        QPolygon points;
    };
    struct Text {
        QRect box;
        QString text;
        QColor brush;
        QColor colour;
    };
    using Shape = std::variant<Box, Path, Text>;
    struct Group {
        const char* name;
        std::vector<Shape> shapes;
    };

    explicit VectorCanvas(const QFont& font)
        : font_(font) {}

    void BeginGroup(const char* name) { groups_.push_back({name, {}}); }
    void SetPen(const QColor& colour) { pen_ = colour; }
    void SetBrush(const QColor& colour) { brush_ = colour; }
    void SetTextColor(const QColor& colour) { text_ = colour; }
    void SetFont(const QFont& font) { font_ = font; }
    void Rectangle(int left, int top, int right, int bottom) {
        shapes().push_back(
            Box{QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), pen_, brush_});
    }
    void MoveTo(QPoint point) { position_ = point; }
    void LineTo(QPoint point) {
        auto& list = shapes();
        auto* path = list.empty() ? nullptr : std::get_if<Path>(&list.back());
        if (!path || path->pen != pen_ || path->points.constLast() != position_)
            path = &std::get<Path>(list.emplace_back(Path{pen_, {position_}}));
        path->points.append(point);
        position_ = point;
    }
    void TextOut(QPoint point, const QString& text) {
        const QRect box(
            point, QSize(QFontMetrics(font_).horizontalAdvance(text), Canvas::kTextCellHeight));
        shapes().push_back(Text{box, text, brush_, text_});
        position_ = QPoint(box.right() + 1, point.y());
    }

    const std::vector<Group>& groups() const { return groups_; }
    const QFont& font() const { return font_; }

private:
    std::vector<Shape>& shapes() { return groups_.back().shapes; }

    std::vector<Group> groups_;
    QFont font_;
    QColor pen_{Qt::black};
    QColor brush_{Qt::white};
    QColor text_{Qt::black};
    QPoint position_;
};

VectorCanvas Record(const PlotContent& content) {
    VectorCanvas canvas(plot::LabelFont());
    canvas.BeginGroup("grid");
    plot::DrawGrid(canvas);
    if (!content.reference.empty()) {
        canvas.BeginGroup("reference");
        plot::DrawCurve(canvas, content.reference, plot::kReference);
    }
    if (!content.trace.empty()) {
        canvas.BeginGroup("trace");
        plot::DrawCurve(canvas, content.trace, plot::kBlack);
    }
    if (!content.average.empty()) {
        canvas.BeginGroup("average");
        plot::DrawCurve(canvas, content.average, plot::kAverage);
    }
    return canvas;
}

QSize PlotSize() {
    return {ScopePlot::Width(), ScopePlot::kHeight};
}

QByteArray Number(qreal value) {
    return QByteArray::number(value, 'g', 6);
}

QByteArray Colour(const QColor& colour) {
    return colour.name().toLatin1();
}

QPointF Middle(QPoint cell) {
    return QPointF(cell) + QPointF(kMiddle, kMiddle);
}

// Where text in `box` stands on its line: centred in the box, as the raster draws it.
qreal Baseline(const QFontMetrics& metrics, const QRect& box) {
    return box.top() + (box.height() - metrics.height()) / 2.0 + metrics.ascent();
}

// A family name inside single quotes in an attribute: its quotes and backslashes escaped for
// CSS, then the whole for XML.
QByteArray CssQuoted(QString family) {
    family.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return family.toHtmlEscaped().toUtf8();
}

QByteArray SvgCursors(const Cursors& cursors) {
    const QFont font = WindowFont();
    const QFontMetrics metrics(font);
    QByteArray svg = "<g id=\"cursors\">\n";
    for (const Cursors::Line& line : cursors.Lines({})) {
        const QPointF from = Middle(line.from);
        const QPointF to = Middle(line.to);
        svg += "<line x1=\"" + Number(from.x()) + "\" y1=\"" + Number(from.y()) + "\" x2=\"" +
               Number(to.x()) + "\" y2=\"" + Number(to.y()) + "\" stroke=\"" + Colour(line.colour) +
               "\" stroke-width=\"" + (line.bold ? "2" : "1") + '"' +
               // Qt's dash: four pen widths drawn, two left out.
               (line.bold ? QByteArray() : QByteArray(" stroke-dasharray=\"4 2\"")) + "/>\n";
    }
    const QByteArray family = '\'' + CssQuoted(QFontInfo(font).family()) + "', sans-serif";
    const QColor fill = Cursors::ReadoutFill();
    for (const Cursors::Readout& readout : cursors.Readouts()) {
        svg += "<rect x=\"" + Number(readout.box.x()) + "\" y=\"" + Number(readout.box.y()) +
               "\" width=\"" + Number(readout.box.width()) + "\" height=\"" +
               Number(readout.box.height()) + "\" fill=\"" + Colour(fill) + "\" fill-opacity=\"" +
               Number(fill.alphaF()) + "\"/>\n";
        svg += "<text x=\"" + Number(readout.box.x() + Cursors::kReadoutIndent) + "\" y=\"" +
               Number(Baseline(metrics, readout.box)) + "\" font-family=\"" + family +
               "\" font-size=\"" + Number(font.pixelSize()) + "px\" fill=\"" +
               Colour(readout.colour) + "\">" + readout.text.toHtmlEscaped().toUtf8() + "</text>\n";
    }
    return svg + "</g>\n";
}

} // namespace

QImage PlotImage(const PlotContent& content, qreal scale) {
    ScopePlot picture(std::max<qreal>(1, scale));
    picture.DrawGrid();
    if (!content.reference.empty())
        picture.DrawReference(content.reference);
    if (!content.trace.empty())
        picture.DrawTrace(content.trace);
    if (!content.average.empty())
        picture.DrawAverage(content.average);
    QImage image = picture.image();
    if (content.cursors) {
        // In plot pixels, as the window paints them over its image.
        QPainter painter(&image);
        content.cursors->Draw(painter, {});
    }
    return image;
}

// The plot's few colours as a palette image, which PNG stores without the row filters that
// cost a true-colour image most of its time; the same pixels, exactly. An image of more than
// 256 colours (none the plot draws) stays as it is.
QImage Paletted(const QImage& drawn) {
    const QImage image = drawn.format() == QImage::Format_RGB32
                             ? drawn
                             : drawn.convertToFormat(QImage::Format_RGB32);
    QImage paletted(image.size(), QImage::Format_Indexed8);
    QList<QRgb> colours;
    QRgb last = 0;
    uchar index = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* out = paletted.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x] | 0xff000000u;
            if (colours.isEmpty() || pixel != last) {
                const qsizetype at = colours.indexOf(pixel);
                if (at < 0 && colours.size() == 256)
                    return drawn;
                if (at < 0)
                    colours.append(pixel);
                index = uchar(at < 0 ? colours.size() - 1 : at);
                last = pixel;
            }
            out[x] = index;
        }
    }
    paletted.setColorTable(colours);
    return paletted;
}

QByteArray PlotPng(const PlotContent& content, qreal scale) {
    QImage image = Paletted(PlotImage(content, scale));
    // A picture file's pixels are its size; the ratio would only mark it for a screen.
    image.setDevicePixelRatio(1);
    const int dotsPerMetre = qRound(kPixelsPerInch * std::max<qreal>(1, scale) / kMetresPerInch);
    image.setDotsPerMeterX(dotsPerMetre);
    image.setDotsPerMeterY(dotsPerMetre);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    writer.setCompression(kPngCompression);
    writer.write(image);
    return bytes;
}

QByteArray PlotSvg(const PlotContent& content) {
    const VectorCanvas canvas = Record(content);
    const QSize size = PlotSize();
    const QFontMetrics metrics(canvas.font());
    // The face the window uses, then any sans-serif face where that one is missing (a viewer
    // would otherwise fall back to a serif one).
    const QByteArray font = '\'' + CssQuoted(QFontInfo(canvas.font()).family()) + "', sans-serif";
    QByteArray svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           Number(size.width()) + "\" height=\"" + Number(size.height()) + "\" viewBox=\"0 0 " +
           Number(size.width()) + ' ' + Number(size.height()) + "\">\n";
    svg += "<title>Varn Trigger-Scope plot</title>\n";
    svg += "<rect width=\"" + Number(size.width()) + "\" height=\"" + Number(size.height()) +
           "\" fill=\"" + Colour(Face()) + "\"/>\n";
    for (const VectorCanvas::Group& group : canvas.groups()) {
        svg += "<g id=\"" + QByteArray(group.name) +
               "\" stroke-width=\"1\" stroke-linecap=\"square\" shape-rendering=\"crispEdges\">\n";
        for (const VectorCanvas::Shape& shape : group.shapes) {
            if (const auto* box = std::get_if<VectorCanvas::Box>(&shape)) {
                svg += "<rect x=\"" + Number(box->cells.left() + kMiddle) + "\" y=\"" +
                       Number(box->cells.top() + kMiddle) + "\" width=\"" +
                       Number(box->cells.width() - 1) + "\" height=\"" +
                       Number(box->cells.height() - 1) + "\" fill=\"" + Colour(box->brush) +
                       "\" stroke=\"" + Colour(box->pen) + "\"/>\n";
            } else if (const auto* path = std::get_if<VectorCanvas::Path>(&shape)) {
                QByteArray d;
                for (qsizetype i = 0; i < path->points.size(); ++i) {
                    const QPointF point = Middle(path->points[i]);
                    d += (i == 0 ? "M" : " L") + Number(point.x()) + ' ' + Number(point.y());
                }
                svg +=
                    "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + Colour(path->pen) + "\"/>\n";
            } else {
                const auto& text = std::get<VectorCanvas::Text>(shape);
                svg += "<rect x=\"" + Number(text.box.x()) + "\" y=\"" + Number(text.box.y()) +
                       "\" width=\"" + Number(text.box.width()) + "\" height=\"" +
                       Number(text.box.height()) + "\" fill=\"" + Colour(text.brush) + "\"/>\n";
                svg += "<text x=\"" + Number(text.box.x()) + "\" y=\"" +
                       Number(Baseline(metrics, text.box)) + "\" font-family=\"" + font +
                       "\" font-size=\"" + Number(canvas.font().pixelSize()) + "px\" fill=\"" +
                       Colour(text.colour) + "\">" + text.text.toHtmlEscaped().toUtf8() +
                       "</text>\n";
            }
        }
        svg += "</g>\n";
    }
    if (content.cursors)
        svg += SvgCursors(*content.cursors);
    svg += "</svg>\n";
    return svg;
}

QByteArray PlotPdf(const PlotContent& content) {
    const VectorCanvas canvas = Record(content);
    const QSize size = PlotSize();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setCreator(QStringLiteral("Varn Trigger-Scope"));
    writer.setTitle(QStringLiteral("Varn Trigger-Scope plot"));
    // One page the plot's size, one unit (and point) per plot pixel.
    writer.setResolution(kPointsPerInch);
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(size), QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    painter.fillRect(QRect(QPoint(), size), Face());
    painter.setFont(canvas.font());
    for (const VectorCanvas::Group& group : canvas.groups()) {
        for (const VectorCanvas::Shape& shape : group.shapes) {
            if (const auto* box = std::get_if<VectorCanvas::Box>(&shape)) {
                painter.setPen(QPen(box->pen, 1));
                painter.setBrush(box->brush);
                painter.drawRect(QRectF(Middle(box->cells.topLeft()),
                                        QSizeF(box->cells.width() - 1, box->cells.height() - 1)));
            } else if (const auto* path = std::get_if<VectorCanvas::Path>(&shape)) {
                QPolygonF points;
                for (const QPoint& point : path->points)
                    points.append(Middle(point));
                painter.setPen(QPen(path->pen, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
                painter.drawPolyline(points);
            } else {
                const auto& text = std::get<VectorCanvas::Text>(shape);
                painter.fillRect(text.box, text.brush);
                painter.setPen(text.colour);
                painter.drawText(text.box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 text.text);
            }
        }
    }
    if (content.cursors)
        content.cursors->Draw(painter, {});
    painter.end();
    return bytes;
}

PictureDrawers PlotPictureDrawers() {
    return {PlotPng, PlotSvg, PlotPdf};
}
