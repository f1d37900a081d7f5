// The scope plot: frame, grid, axis labels and the sample curve, kept in an image to be shown.
#include "ScopePlot.h"

#include "Canvas.h"
#include "WindowFont.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kSilver(0xc0, 0xc0, 0xc0);

constexpr int kZeroY = ScopePlot::kZeroY;
constexpr int kFirstX = ScopePlot::kFirstX;
// The frame's outline, right and bottom included: x 30..530, y 0..256, the zero line its
// bottom edge.
constexpr int kFrameLeft = kFirstX - 1;
constexpr int kFrameTop = 0;
constexpr int kFrameRight = 530;
constexpr int kFrameBottom = kZeroY;
// The grid stops short of the frame: a row's end point (not drawn) and a column's lowest point.
constexpr int kRowEnd = kFrameRight - 1;
constexpr int kColumnBottom = kFrameBottom - 2;
// The grid: ten rows 25 pixels (half a volt) apart above the zero line, and nine columns 50
// pixels (10 ms) apart right of the frame's left edge.
constexpr int kRows = 10;
constexpr int kRowStep = 25;
constexpr int kColumns = 9;
constexpr int kColumnStep = 50;
// Volt labels, 0 to 5 V at the left, one per second row; each 13-pixel text cell starts
// 6 pixels above its line, so that the text is centred on it.
constexpr int kTopVolts = 5;
constexpr int kPixelsPerVolt = 2 * kRowStep;
constexpr int kVoltLabelLeft = 10;
constexpr int kLabelAboveLine = 6;
// Time labels below the frame, one per 10 ms from 10 to 100 ms, each starting 15 pixels left
// of its column, 4 pixels under the zero line; the last reaches farthest right.
constexpr int kMsPerColumn = 10;
constexpr int kTimeLabelLeftOfColumn = 15;
constexpr int kTimeLabelTop = kZeroY + 4;
constexpr int kLastTimeLabel = 10;

QFont LabelFont() {
    QFont font = WindowFont();
    // The window's font is a bitmap face: no grey edges, only the text colour on its box.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QPoint SamplePoint(int index, std::uint8_t value) {
    return {kFirstX + index, kZeroY - value};
}

QPoint VoltLabelAt(int volts) {
    return {kVoltLabelLeft, kZeroY - kLabelAboveLine - kPixelsPerVolt * volts};
}

QString VoltLabel(int volts) {
    return QString::number(volts) + QStringLiteral(" V");
}

QPoint TimeLabelAt(int column) {
    return {kFrameLeft + kColumnStep * column - kTimeLabelLeftOfColumn, kTimeLabelTop};
}

QString TimeLabel(int column) {
    return QString::number(kMsPerColumn * column) + QStringLiteral("ms");
}

} // namespace

int ScopePlot::Width() {
    const int labelEnd = TimeLabelAt(kLastTimeLabel).x() +
                         QFontMetrics(LabelFont()).horizontalAdvance(TimeLabel(kLastTimeLabel));
    return std::max(kWidth, labelEnd);
}

ScopePlot::ScopePlot(qreal devicePixelRatio)
    : image_(static_cast<int>(std::ceil(Width() * devicePixelRatio)),
             static_cast<int>(std::ceil(kHeight * devicePixelRatio)), QImage::Format_RGB32) {
    image_.setDevicePixelRatio(devicePixelRatio);
    image_.fill(QGuiApplication::palette().color(QPalette::Window));
}

void ScopePlot::DrawGrid() {
    Canvas canvas(image_);
    canvas.SetFont(LabelFont());
    // The plot's colours are its own, so its text stays black on silver in any colour scheme.
    canvas.SetTextColor(kBlack);

    canvas.SetPen(kBlack);
    canvas.SetBrush(kWhite);
    canvas.Rectangle(kFrameLeft, kFrameTop, kFrameRight + 1, kFrameBottom + 1);

    canvas.SetPen(kSilver);
    for (int i = 1; i <= kRows; ++i) {
        canvas.MoveTo({kFirstX, kZeroY - kRowStep * i});
        canvas.LineTo({kRowEnd, kZeroY - kRowStep * i});
    }

    canvas.SetBrush(kSilver);
    for (int i = 0; i <= kTopVolts; ++i)
        canvas.TextOut(VoltLabelAt(i), VoltLabel(i));

    for (int j = 1; j <= kColumns; ++j) {
        canvas.MoveTo({kFrameLeft + kColumnStep * j, kColumnBottom});
        canvas.LineTo({kFrameLeft + kColumnStep * j, kFrameTop});
    }

    for (int k = 1; k <= kLastTimeLabel; ++k)
        canvas.TextOut(TimeLabelAt(k), TimeLabel(k));
}

void ScopePlot::DrawTrace(std::span<const std::uint8_t> samples) {
    if (samples.empty())
        return;
    const int points = std::min(static_cast<int>(samples.size()), kTracePoints);
    Canvas canvas(image_);
    canvas.SetPen(kBlack);
    canvas.MoveTo(SamplePoint(0, samples[0]));
    for (int i = 1; i < points; ++i)
        canvas.LineTo(SamplePoint(i, samples[i]));
}
