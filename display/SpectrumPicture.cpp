// The spectrum's picture, one scene for the window, the image and the SVG.
#include "SpectrumPicture.h"

#include "WindowFont.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

using namespace spectrum_picture;

// Room at the right for half of the last frequency's label.
constexpr QRectF kFrame(58.0, 10.0, 474.0, 252.0);
// A label's text cell, and the room between it and what it names.
constexpr double kLabelHeight = 13.0;
constexpr double kLabelGap = 4.0;
// A marker's stroke above its tone; its label stands above that.
constexpr double kMarkerStroke = 10.0;
// The linear axis: a line every 250 Hz, labelled every 500 Hz.
constexpr double kLinearStepHz = 250.0;
constexpr int kLinearLabelEvery = 2;

QString DbvLabel(double dbv) {
    return (dbv > 0 ? QStringLiteral("+") : QString()) + QString::number(dbv, 'f', 0) +
           QStringLiteral(" dBV");
}

QString HzLabel(double hz) {
    if (hz >= 1000.0)
        return QString::number(hz / 1000.0, 'g', 3) + QStringLiteral(" kHz");
    return QString::number(hz, 'f', 0) + QStringLiteral(" Hz");
}

QString Level(double dbv) {
    return QString::number(dbv, 'f', 1).replace(u'-', QChar(0x2212));
}

double TextWidth(const QString& text) {
    return QFontMetricsF(WindowFont()).horizontalAdvance(text);
}

} // namespace

double SpectrumX(const SpectrumScene& scene, double hz) {
    const double left = scene.frame.left();
    const double span = scene.frame.width();
    if (scene.logFrequency) {
        const double low = std::log10(kLowestLogHz);
        const double high = std::log10(std::max(scene.topHz, 10 * kLowestLogHz));
        return left + span * (std::log10(std::max(hz, kLowestLogHz)) - low) / (high - low);
    }
    return left + span * hz / std::max(scene.topHz, 1.0);
}

double SpectrumHzAt(const SpectrumScene& scene, double x) {
    const double at = std::clamp((x - scene.frame.left()) / scene.frame.width(), 0.0, 1.0);
    if (scene.logFrequency) {
        const double low = std::log10(kLowestLogHz);
        const double high = std::log10(std::max(scene.topHz, 10 * kLowestLogHz));
        return std::pow(10.0, low + at * (high - low));
    }
    return at * scene.topHz;
}

double SpectrumY(const SpectrumScene& scene, double dbv) {
    const double at = (kTopDbv - std::clamp(dbv, kBottomDbv, kTopDbv)) / (kTopDbv - kBottomDbv);
    return scene.frame.top() + at * scene.frame.height();
}

SpectrumScene BuildSpectrumScene(const SpectrumContent& content) {
    SpectrumScene scene;
    scene.size = QSize(kWidth, kHeight);
    scene.frame = kFrame;
    scene.logFrequency = content.logFrequency;
    scene.topHz = content.dbv.empty() ? 0.0 : double(content.dbv.size() - 1) * content.binHz;
    const QRectF& frame = scene.frame;
    const auto label = [&scene](QPointF at, const QString& text, const QColor& colour) {
        scene.labels.push_back({at, text, colour});
    };

    // Rows every 20 dB, labelled at the left.
    for (double dbv = kTopDbv; dbv >= kBottomDbv; dbv -= kDbvPerRow) {
        const double y = SpectrumY(scene, dbv);
        scene.lines.push_back({QLineF(frame.left(), y, frame.right(), y), kGrid});
        label(QPointF(frame.left() - kLabelGap - TextWidth(DbvLabel(dbv)), y - kLabelHeight / 2),
              DbvLabel(dbv), kCurve);
    }
    // Columns: every 250 Hz, or the decades and their steps.
    const auto column = [&](double hz, bool labelled) {
        const double x = SpectrumX(scene, hz);
        scene.lines.push_back({QLineF(x, frame.top(), x, frame.bottom()), kGrid});
        if (labelled)
            label(QPointF(x - TextWidth(HzLabel(hz)) / 2, frame.bottom() + kLabelGap), HzLabel(hz),
                  kCurve);
    };
    if (scene.topHz > 0) {
        if (content.logFrequency) {
            for (double decade = kLowestLogHz; decade <= scene.topHz; decade *= 10)
                for (int step = 1; step < 10 && decade * step <= scene.topHz; ++step)
                    column(decade * step, step == 1);
        } else {
            int index = 0;
            for (double hz = 0; hz <= scene.topHz + 1e-9; hz += kLinearStepHz, ++index)
                column(hz, index % kLinearLabelEvery == 0);
        }
    }
    // The frame over the grid.
    scene.lines.push_back({QLineF(frame.topLeft(), frame.topRight()), kCurve});
    scene.lines.push_back({QLineF(frame.topRight(), frame.bottomRight()), kCurve});
    scene.lines.push_back({QLineF(frame.bottomRight(), frame.bottomLeft()), kCurve});
    scene.lines.push_back({QLineF(frame.bottomLeft(), frame.topLeft()), kCurve});

    // The curve, one point per bin; the log axis has no room for 0 Hz.
    for (std::size_t bin = content.logFrequency ? 1 : 0; bin < content.dbv.size(); ++bin) {
        const double hz = double(bin) * content.binHz;
        scene.curve.append(QPointF(SpectrumX(scene, hz), SpectrumY(scene, content.dbv[bin])));
    }

    // The tones: a stroke above each, the fundamental named with its frequency.
    for (const SpectrumMarker& marker : content.markers) {
        const double x = SpectrumX(scene, marker.hz);
        const double y = SpectrumY(scene, marker.dbv);
        scene.lines.push_back(
            {QLineF(x, y - kLabelGap, x, y - kLabelGap - kMarkerStroke), kMarker});
        const QString text =
            marker.harmonic == 1
                ? QStringLiteral("%1 Hz, %2 dBV").arg(marker.hz, 0, 'f', 1).arg(Level(marker.dbv))
                : QStringLiteral("%1: %2").arg(marker.harmonic).arg(Level(marker.dbv));
        const double width = TextWidth(text);
        const double left = std::clamp(x - width / 2, frame.left() + 1, frame.right() - width - 1);
        const double top = std::max(frame.top() + 1, y - kLabelGap - kMarkerStroke - kLabelHeight);
        label(QPointF(left, top), text, kMarker);
    }

    if (content.cursor && *content.cursor < content.dbv.size()) {
        const std::size_t bin = *content.cursor;
        const double hz = double(bin) * content.binHz;
        const double x = SpectrumX(scene, hz);
        scene.lines.push_back({QLineF(x, frame.top(), x, frame.bottom()), kCursor});
        const QString text =
            QStringLiteral("%1 Hz  %2 dBV").arg(hz, 0, 'f', 0).arg(Level(content.dbv[bin]));
        label(QPointF(frame.right() - kLabelGap - TextWidth(text), frame.top() + kLabelGap), text,
              kCursor);
    }
    // In the lower right corner, where a spectrum of 8 bits stays below -80 dBV.
    if (!content.caption.isEmpty())
        label(QPointF(frame.right() - kLabelGap - TextWidth(content.caption),
                      frame.bottom() - kLabelGap - kLabelHeight),
              content.caption, kCurve);
    return scene;
}

void PaintSpectrum(QPainter& painter, const SpectrumScene& scene) {
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(scene.size)), Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const SpectrumScene::Line& line : scene.lines) {
        painter.setPen(QPen(line.colour, 0));
        painter.drawLine(line.line);
    }
    // Hard-edged and one plot pixel wide: drawn once per device pixel of that width with the
    // thin pen, since a wide or smooth path of 250 bends costs a screen of ratio 2 ten times the
    // drawing's budget.
    painter.setPen(QPen(kCurve, 0));
    painter.setClipRect(scene.frame);
    const int passes = std::max(1, int(std::lround(painter.device()->devicePixelRatioF())));
    for (int pass = 0; pass < passes; ++pass) {
        const qreal step = qreal(pass) / passes;
        painter.drawPolyline(scene.curve.translated(step, step));
    }
    painter.setClipping(false);
    painter.setFont(WindowFont());
    for (const SpectrumScene::Label& label : scene.labels) {
        painter.setPen(label.colour);
        painter.drawText(QRectF(label.at, QSizeF(TextWidth(label.text) + 1, kLabelHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, label.text);
    }
    painter.restore();
}

QImage SpectrumImage(const SpectrumScene& scene, qreal ratio) {
    QImage image((QSizeF(scene.size) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    PaintSpectrum(painter, scene);
    return image;
}

QByteArray SpectrumPng(const SpectrumScene& scene, qreal ratio) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    SpectrumImage(scene, ratio).save(&buffer, "PNG");
    return bytes;
}

QByteArray SpectrumSvg(const SpectrumScene& scene) {
    const auto number = [](double value) { return QString::number(value, 'f', 2); };
    QString svg;
    svg += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                          "viewBox=\"0 0 %1 %2\">\n"
                          "<rect width=\"%1\" height=\"%2\" fill=\"#ffffff\"/>\n")
               .arg(scene.size.width())
               .arg(scene.size.height());
    // Lines of one colour in one path, in the order they were drawn.
    std::vector<std::pair<QColor, QString>> paths;
    for (const SpectrumScene::Line& line : scene.lines) {
        if (paths.empty() || paths.back().first != line.colour)
            paths.push_back({line.colour, QString()});
        paths.back().second += QStringLiteral("M%1 %2L%3 %4")
                                   .arg(number(line.line.x1()), number(line.line.y1()),
                                        number(line.line.x2()), number(line.line.y2()));
    }
    for (const auto& [colour, d] : paths)
        svg += QStringLiteral("<path fill=\"none\" stroke=\"%1\" stroke-width=\"1\" d=\"%2\"/>\n")
                   .arg(colour.name(), d);
    QString points;
    for (const QPointF& point : scene.curve)
        points += number(point.x()) + u',' + number(point.y()) + u' ';
    svg += QStringLiteral("<clipPath id=\"frame\"><rect x=\"%1\" y=\"%2\" width=\"%3\" "
                          "height=\"%4\"/></clipPath>\n")
               .arg(number(scene.frame.x()), number(scene.frame.y()), number(scene.frame.width()),
                    number(scene.frame.height()));
    svg += QStringLiteral("<polyline id=\"spectrum\" clip-path=\"url(#frame)\" fill=\"none\" "
                          "stroke=\"%1\" stroke-width=\"1\" points=\"%2\"/>\n")
               .arg(kCurve.name(), points.trimmed());
    const QFont font = WindowFont();
    for (const SpectrumScene::Label& label : scene.labels)
        svg += QStringLiteral("<text x=\"%1\" y=\"%2\" fill=\"%3\" font-family=\"%4, sans-serif\" "
                              "font-size=\"%5px\" dominant-baseline=\"middle\">%6</text>\n")
                   .arg(number(label.at.x()), number(label.at.y() + kLabelHeight / 2),
                        label.colour.name(), font.family().toHtmlEscaped(),
                        number(font.pixelSize() > 0 ? font.pixelSize() : 11),
                        label.text.toHtmlEscaped());
    svg += QStringLiteral("</svg>\n");
    return svg.toUtf8();
}
