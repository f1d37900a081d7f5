// Drawing on an image with the rules the plot's coordinates were laid out for.
#include "Canvas.h"

#include <QFontMetrics>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// The formats whose pixels are one QRgb each, which Canvas writes; others become one of them.
QImage& Writable(QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        break;
    default:
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    return image;
}

int Sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

Canvas::Canvas(QImage& image)
    : bits_(Writable(image).bits())
    , bytesPerLine_(image.bytesPerLine())
    , bounds_(image.rect())
    , premultiplied_(image.format() == QImage::Format_ARGB32_Premultiplied)
    , painter_(&image)
    , scale_(image.devicePixelRatio())
    , strokeWidth_(std::max(1, qRound(scale_))) {}

void Canvas::Rectangle(int left, int top, int right, int bottom) {
    Fill(Pixels(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1))), pen_);
    Fill(Pixels(QRect(QPoint(left + 1, top + 1), QPoint(right - 2, bottom - 2))), brush_);
}

void Canvas::LineTo(QPoint point) {
    const QPoint from = std::exchange(position_, point);
    if (from == point)
        return;
    const QPoint delta = point - from;
    if (delta.x() == 0 || delta.y() == 0) {
        const QPoint last = point - QPoint(Sign(delta.x()), Sign(delta.y()));
        Fill(Pixels(QRect(QPoint(std::min(from.x(), last.x()), std::min(from.y(), last.y())),
                          QPoint(std::max(from.x(), last.x()), std::max(from.y(), last.y())))),
             pen_);
        return;
    }
    // A slanted line runs at the image's own resolution, so as not to look stepped when
    // scaled up. Its first plot pixel is filled whole: the line before, straight or slanted,
    // ends next to that block, so that consecutive lines always meet.
    Fill(Pixels(QRect(from, QSize(1, 1))), pen_);
    StrokeLine(Middle(from), Middle(point));
}

QRect Canvas::Pixels(const QRect& cells) const {
    const auto edge = [this](int plot) { return int(std::ceil(plot * scale_)); };
    return QRect(QPoint(edge(cells.left()), edge(cells.top())),
                 QPoint(edge(cells.right() + 1) - 1, edge(cells.bottom() + 1) - 1));
}

QPoint Canvas::Middle(QPoint cell) const {
    const QRect block = Pixels(QRect(cell, QSize(1, 1)));
    return {(block.left() + block.right()) / 2, (block.top() + block.bottom()) / 2};
}

// The pixels a line covers under the diamond rule, in image pixels: one per step along its
// longer axis, the nearest to the line across it, a tie going to the smaller coordinate, and
// the first pixel drawn but not the last; each step as many pixels across as the stroke is
// wide. At one image pixel per plot pixel this is exactly the plot's line.
void Canvas::StrokeLine(QPoint from, QPoint to) {
    const QPoint delta = to - from;
    const bool xMajor = std::abs(delta.x()) >= std::abs(delta.y());
    const int steps = std::max(std::abs(delta.x()), std::abs(delta.y()));
    const int minorDelta = xMajor ? delta.y() : delta.x();
    // One step along the line, and one pixel across it.
    const int alongX = xMajor ? Sign(delta.x()) : 0;
    const int alongY = xMajor ? 0 : Sign(delta.y());
    const int acrossX = xMajor ? 0 : 1;
    const int acrossY = xMajor ? 1 : 0;
    // Locals, as the pixel writes could otherwise alias the members.
    uchar* const bits = bits_;
    const qsizetype bytesPerLine = bytesPerLine_;
    const int strokeWidth = strokeWidth_;
    const unsigned width = unsigned(bounds_.width());
    const unsigned height = unsigned(bounds_.height());
    const QRgb colour = Rgb(pen_);
    // The first pixel across of the current step.
    int x = from.x() - acrossX * ((strokeWidth - 1) / 2);
    int y = from.y() - acrossY * ((strokeWidth - 1) / 2);
    // The offset across at step k is the least m with 2 m steps >= 2 k minorDelta - steps;
    // `slack` is the difference of the two sides, carried from step to step.
    int slack = steps;
    for (int k = 0; k < steps; ++k) {
        for (int i = 0, px = x, py = y; i < strokeWidth; ++i, px += acrossX, py += acrossY) {
            if (unsigned(px) < width && unsigned(py) < height)
                reinterpret_cast<QRgb*>(bits + qsizetype(py) * bytesPerLine)[px] = colour;
        }
        x += alongX;
        y += alongY;
        slack -= 2 * minorDelta;
        if (slack < 0) {
            x += acrossX;
            y += acrossY;
            slack += 2 * steps;
        } else if (slack >= 2 * steps) {
            x -= acrossX;
            y -= acrossY;
            slack -= 2 * steps;
        }
    }
}

QRgb Canvas::Rgb(const QColor& colour) const {
    return premultiplied_ ? qPremultiply(colour.rgba()) : colour.rgba();
}

void Canvas::Fill(const QRect& pixels, const QColor& colour) {
    const QRect clipped = pixels.intersected(bounds_);
    const QRgb value = Rgb(colour);
    for (int row = clipped.top(); row <= clipped.bottom(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(bits_ + qsizetype(row) * bytesPerLine_);
        std::fill(line + clipped.left(), line + clipped.right() + 1, value);
    }
}

int Canvas::TextWidth(const QString& text) const {
    const int plain = painter_.fontMetrics().horizontalAdvance(text);
    if (scale_ <= 1)
        return plain;
    // Text drawn at the image's resolution is laid out for that size, and its advances are
    // rounded there, not at one pixel per plot pixel: it may come out wider than the plain
    // width times the scale, and the box, which clips it, must hold it whole.
    QFont large = painter_.font();
    large.setPixelSize(qRound(large.pixelSize() * scale_));
    const QFontMetrics metrics(large);
    const int inked =
        std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).right() + 1);
    return std::max(plain, int(std::ceil(inked / scale_)));
}

void Canvas::TextOut(QPoint point, const QString& text) {
    const QRect box(point, QSize(TextWidth(text), kTextCellHeight));
    Fill(Pixels(box), brush_);
    painter_.setPen(text_);
    painter_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    position_ = QPoint(box.right() + 1, point.y());
}
