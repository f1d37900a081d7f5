// Drawing on an image with the rules the plot's coordinates were laid out for.
#include "Canvas.h"

#include <QFontMetrics>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

Canvas::Canvas(QImage& image)
    : bits_(image.bits())
    , bytesPerLine_(image.bytesPerLine())
    , size_(image.size())
    , painter_(&image)
    , scale_(image.devicePixelRatio()) {
    Q_ASSERT(image.depth() == 32);
}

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
    if (scale_ == 1.0 || from.x() == point.x() || from.y() == point.y())
        FillLineCells(from, point);
    else
        StrokeLine(from, point);
}

// The pixels a one-pixel line covers under the diamond rule: one per step along its longer
// axis, the nearest to the line across it, a tie going to the smaller coordinate, and the
// first pixel drawn but not the last. Each plot pixel is a block of image pixels, and the
// cells of one row or column are filled as one run.
void Canvas::FillLineCells(QPoint from, QPoint to) {
    const QPoint delta = to - from;
    const bool xMajor = std::abs(delta.x()) >= std::abs(delta.y());
    const int steps = std::max(std::abs(delta.x()), std::abs(delta.y()));
    const int majorStep = (xMajor ? delta.x() : delta.y()) > 0 ? 1 : -1;
    const int minorDelta = xMajor ? delta.y() : delta.x();
    const auto edge = [this](int plot) { return int(std::ceil(plot * scale_)); };
    // Cells k0..k1 of the line, all `minor` across it.
    const auto fillRun = [&](int k0, int k1, int minor) {
        const int lowMajor = std::min(k0 * majorStep, k1 * majorStep);
        const int highMajor = std::max(k0 * majorStep, k1 * majorStep);
        const QRect cells = xMajor ? QRect(QPoint(lowMajor, minor), QPoint(highMajor, minor))
                                   : QRect(QPoint(minor, lowMajor), QPoint(minor, highMajor));
        const QRect at = cells.translated(from);
        FillPixels(edge(at.left()), edge(at.top()), edge(at.right() + 1) - edge(at.left()),
                   edge(at.bottom() + 1) - edge(at.top()));
    };
    // The offset across at step k is k * minorDelta / steps rounded to the nearest integer,
    // halves downwards: the least m with m * 2 * steps >= 2 * k * minorDelta - steps. It moves
    // by at most one a step, so each run ends where the next value first holds.
    const int twiceSteps = 2 * steps;
    const int twiceDelta = 2 * std::abs(minorDelta);
    int minor = 0;
    for (int k = 0; k < steps;) {
        int end = steps;
        if (minorDelta > 0)
            end = (minor * twiceSteps + steps) / twiceDelta + 1;
        else if (minorDelta < 0)
            end = (steps * (1 - 2 * minor) + twiceDelta - 1) / twiceDelta;
        end = std::min(end, steps);
        fillRun(k, end - 1, minor);
        k = end;
        minor += minorDelta > 0 ? 1 : -1;
    }
}

// A slanted line at the image's own resolution: one image pixel per step along its longer
// axis, from the first image pixel of `from`'s cell up to `to`'s cell, as wide across as a
// plot pixel, centred on the line between the two cells' centres.
void Canvas::StrokeLine(QPoint from, QPoint to) {
    const QPointF a = (QPointF(from) + QPointF(0.5, 0.5)) * scale_;
    const QPointF b = (QPointF(to) + QPointF(0.5, 0.5)) * scale_;
    const bool xMajor = std::abs(to.x() - from.x()) >= std::abs(to.y() - from.y());
    const qreal aMajor = xMajor ? a.x() : a.y();
    const qreal aMinor = xMajor ? a.y() : a.x();
    const qreal slope =
        xMajor ? (b.y() - a.y()) / (b.x() - a.x()) : (b.x() - a.x()) / (b.y() - a.y());
    const int fromMajor = xMajor ? from.x() : from.y();
    const int toMajor = xMajor ? to.x() : to.y();
    const int width = std::max(1, qRound(scale_));
    const int step = toMajor > fromMajor ? 1 : -1;
    // The image pixels of the cells from `from` up to, not including, `to`.
    const auto first = [this, step](int cell) {
        return step > 0 ? int(std::ceil(cell * scale_)) : int(std::ceil((cell + 1) * scale_)) - 1;
    };
    // Image pixels [start, end) along the line, all from `low` across it.
    const auto fillRun = [&](int start, int end, int low) {
        const int lowMajor = std::min(start, end - step);
        const int length = std::abs(end - start);
        if (xMajor)
            FillPixels(lowMajor, low, length, width);
        else
            FillPixels(low, lowMajor, width, length);
    };
    // The first pixel across at image pixel m along is floor(u(m)), u growing by `perStep`
    // with every step; a run goes on until u next crosses a whole number.
    const auto across = [&](int m) {
        return aMinor - width / 2.0 + 0.5 + (m + 0.5 - aMajor) * slope;
    };
    const qreal perStep = slope * step;
    const int last = first(toMajor);
    for (int m = first(fromMajor); m != last;) {
        const qreal u = across(m);
        const int low = int(std::floor(u));
        int count = std::abs(last - m);
        if (perStep > 0)
            count = std::min(count, std::max(1, int(std::ceil((low + 1 - u) / perStep))));
        else if (perStep < 0)
            count = std::min(count, std::max(1, int(std::floor((u - low) / -perStep)) + 1));
        fillRun(m, m + count * step, low);
        m += count * step;
    }
}

void Canvas::FillPixels(int x, int y, int width, int height) {
    const QRect pixels = QRect(x, y, width, height).intersected(QRect(QPoint(), size_));
    const QRgb colour = pen_.rgba();
    for (int row = pixels.top(); row <= pixels.bottom(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(bits_ + qsizetype(row) * bytesPerLine_);
        std::fill(line + pixels.left(), line + pixels.right() + 1, colour);
    }
}

void Canvas::TextOut(QPoint point, const QString& text) {
    const QRect box(point, QSize(painter_.fontMetrics().horizontalAdvance(text), kTextCellHeight));
    painter_.fillRect(box, brush_);
    painter_.setPen(text_);
    painter_.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    position_ = QPoint(box.right() + 1, point.y());
}
