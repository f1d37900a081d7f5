// Drawing on an image with the rules the plot's coordinates were laid out for.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPoint>
#include <QString>

class QImage;

// A rectangle leaves out its right and bottom coordinates, a line leaves out its end point,
// and text stands on an opaque box in the brush colour, one text cell high. Coordinates are
// plot pixels; on an image with a device pixel ratio above 1 the shapes keep their pixel
// cells and the text and slanted lines are drawn at the image's full resolution. Lines are
// written straight into the image (32-bit formats), being most of what a curve costs.
class Canvas {
public:
    static constexpr int kTextCellHeight = 13;

    explicit Canvas(QImage& image);

    void SetPen(const QColor& colour) { pen_ = colour; }
    void SetBrush(const QColor& colour) { brush_ = colour; }
    void SetTextColor(const QColor& colour) { text_ = colour; }
    void SetFont(const QFont& font) { painter_.setFont(font); }

    // Outline in the pen colour, filled with the brush; covers left..right-1, top..bottom-1.
    void Rectangle(int left, int top, int right, int bottom);
    void MoveTo(QPoint point) { position_ = point; }
    // Draws from the pen position up to, not including, `point`, and moves the pen there.
    void LineTo(QPoint point);
    // Text with its box's top-left corner at `point`; the pen moves to the end of the text.
    void TextOut(QPoint point, const QString& text);

private:
    void FillLineCells(QPoint from, QPoint to);
    void StrokeLine(QPoint from, QPoint to);
    // Sets a rectangle of image pixels (image coordinates) to the pen colour, clipped.
    void FillPixels(int x, int y, int width, int height);

    // Taken before the painter begins, so that writing pixels never detaches the image.
    uchar* bits_;
    qsizetype bytesPerLine_;
    QSize size_;
    QPainter painter_;
    qreal scale_ = 1.0;
    QColor pen_{Qt::black};
    QColor brush_{Qt::white};
    QColor text_{Qt::black};
    QPoint position_;
};
