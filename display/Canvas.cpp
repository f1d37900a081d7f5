// Drawing on an image with the rules the plot's coordinates were laid out for.
#include "Canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QPen>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// a / b rounded up, for b > 0 and a of either sign.
int CeilDiv(int a, int b) {
    return a >= 0 ? (a + b - 1) / b : -(-a / b);
}

} // namespace

Canvas::Canvas(QImage& image)
    : painter_(&image)
    , exactPixels_(image.devicePixelRatio() == 1.0) {}

void Canvas::Rectangle(int left, int top, int right, int bottom) {
    const QRect area(QPoint(left, top), QPoint(right - 1, bottom - 1));
    painter_.fillRect(area, pen_);
    painter_.fillRect(area.adjusted(1, 1, -1, -1), brush_);
}

void Canvas::LineTo(QPoint point) {
    const QPoint from = std::exchange(position_, point);
    if (from == point)
        return;
    // Straight runs are whole pixel cells at any resolution; a slanted line is only exact at
    // one image pixel per plot pixel and would look stepped when scaled up.
    if (exactPixels_ || from.x() == point.x() || from.y() == point.y())
        FillLineCells(from, point);
    else
        StrokeLine(from, point);
}

// The pixels a one-pixel line covers under the diamond rule: one per step along its longer
// axis, the nearest to the line across it, a tie going to the smaller coordinate, and the
// first pixel drawn but not the last. Neighbouring cells of a run are filled as one rectangle.
void Canvas::FillLineCells(QPoint from, QPoint to) {
    const QPoint delta = to - from;
    const bool xMajor = std::abs(delta.x()) >= std::abs(delta.y());
    const int steps = std::max(std::abs(delta.x()), std::abs(delta.y()));
    const int majorStep = (xMajor ? delta.x() : delta.y()) > 0 ? 1 : -1;
    const int minorDelta = xMajor ? delta.y() : delta.x();
    QRect run;
    for (int k = 0; k < steps; ++k) {
        // k * minorDelta / steps rounded to the nearest integer, halves downwards.
        const int minor = CeilDiv(2 * k * minorDelta - steps, 2 * steps);
        const QPoint cell =
            from + (xMajor ? QPoint(k * majorStep, minor) : QPoint(minor, k * majorStep));
        const QRect cellRect(cell, QSize(1, 1));
        const bool continuesRun =
            !run.isNull() && (xMajor ? run.top() == cell.y() : run.left() == cell.x());
        if (continuesRun) {
            run = run.united(cellRect);
        } else {
            if (!run.isNull())
                painter_.fillRect(run, pen_);
            run = cellRect;
        }
    }
    if (!run.isNull())
        painter_.fillRect(run, pen_);
}

void Canvas::StrokeLine(QPoint from, QPoint to) {
    const QPointF cellCentre(0.5, 0.5);
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing);
    painter_.setPen(QPen(pen_, 1.0, Qt::SolidLine, Qt::RoundCap));
    painter_.drawLine(QPointF(from) + cellCentre, QPointF(to) + cellCentre);
    painter_.restore();
}

void Canvas::TextOut(QPoint point, const QString& text) {
    const QRect box(point, QSize(painter_.fontMetrics().horizontalAdvance(text), kTextCellHeight));
    painter_.fillRect(box, brush_);
    painter_.setPen(text_);
    painter_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    position_ = QPoint(box.right() + 1, point.y());
}
