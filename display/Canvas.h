// Drawing on an image with the rules the plot's coordinates were laid out for.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

class QImage;

// A rectangle leaves out its right and bottom coordinates, a line leaves out its end point,
// and text stands on an opaque box in the brush colour, one text cell high. Coordinates are
// plot pixels; on an image with a device pixel ratio above 1 every plot pixel is the block
// of image pixels it covers, and text and slanted lines are drawn at the image's full
// resolution. Shapes are written straight into the image, being most of what a curve costs;
// an image in a format other than 32-bit RGB is converted to RGB32 (ARGB32 if it has alpha)
// first.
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
    // The image pixels of the plot pixels in `cells`.
    QRect Pixels(const QRect& cells) const;
    // The image pixel in the middle of a plot pixel's block (the upper left of the middle
    // two where the block is an even number wide).
    QPoint Middle(QPoint cell) const;
    void StrokeLine(QPoint from, QPoint to);
    // Plot pixels across `text` in the painter's font, as drawn at the image's resolution.
    int TextWidth(const QString& text) const;
    // Sets image pixels to `colour`, clipped to the image.
    void Fill(const QRect& pixels, const QColor& colour);
    // A colour as the image's pixels hold it.
    QRgb Rgb(const QColor& colour) const;

    // Taken before the painter begins, so that writing pixels never detaches the image.
    uchar* bits_;
    qsizetype bytesPerLine_;
    QRect bounds_;
    bool premultiplied_;
    QPainter painter_;
    qreal scale_ = 1.0;
    // Image pixels across a slanted line: about one plot pixel.
    int strokeWidth_ = 1;
    QColor pen_{Qt::black};
    QColor brush_{Qt::white};
    QColor text_{Qt::black};
    QPoint position_;
};
