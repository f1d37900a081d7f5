// The plot's drawing as one sequence of canvas operations, for any surface that takes them: the
// image the window shows (Canvas) and the vector picture (VectorCanvas) draw the same plot.
#pragma once

#include "DeviceFacts.h"
#include "ScopePlot.h"
#include "WindowFont.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>

namespace plot {

inline const QColor kBlack(0x00, 0x00, 0x00);
inline const QColor kWhite(0xff, 0xff, 0xff);
inline const QColor kSilver(0xc0, 0xc0, 0xc0);
// The reference curve: a colour the plot uses nowhere else, apart from black on white and grey.
inline const QColor kReference(0x00, 0x00, 0xff);
// The average of the latest blocks, over the live curve: orange, which nothing else takes.
inline const QColor kAverage(0xe0, 0x70, 0x00);

// Plot geometry: sample value v at y = kZeroY - v, sample i at x = kFirstX + i.
inline constexpr int kZeroY = ScopePlot::kZeroY;
inline constexpr int kFirstX = ScopePlot::kFirstX;
// The frame's outline, right and bottom included: x 30..530, y 0..256, the zero line its
// bottom edge.
inline constexpr int kFrameLeft = kFirstX - 1;
inline constexpr int kFrameTop = 0;
inline constexpr int kFrameRight = 530;
inline constexpr int kFrameBottom = kZeroY;
// The grid stops short of the frame: a row's end point (not drawn) and a column's lowest point.
inline constexpr int kRowEnd = kFrameRight - 1;
inline constexpr int kColumnBottom = kFrameBottom - 2;
// The grid: ten rows 25 pixels (half a volt) apart above the zero line, and nine columns 50
// pixels (10 ms) apart right of the frame's left edge.
inline constexpr int kRows = 10;
inline constexpr int kRowStep = 25;
inline constexpr int kColumns = 9;
inline constexpr int kColumnStep = 50;
// Volt labels, 0 to 5 V at the left, one per second row; each 13-pixel text cell starts
// 6 pixels above its line, so that the text is centred on it.
inline constexpr int kTopVolts = 5;
inline constexpr int kPixelsPerVolt = 2 * kRowStep;
inline constexpr int kVoltLabelLeft = 10;
inline constexpr int kLabelAboveLine = 6;
// Time labels below the frame, one per 10 ms from 10 to 100 ms, each starting 15 pixels left
// of its column, 4 pixels under the zero line; the last reaches farthest right.
inline constexpr int kMsPerColumn = 10;
inline constexpr int kTimeLabelLeftOfColumn = 15;
inline constexpr int kTimeLabelTop = kZeroY + 4;
inline constexpr int kLastTimeLabel = 10;
inline constexpr int kTracePoints = ScopePlot::kTracePoints;

inline QFont LabelFont() {
    QFont font = WindowFont();
    // The window's font is a bitmap face: no grey edges, only the text colour on its box.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

inline QPoint SamplePoint(int index, std::uint8_t value) {
    return {kFirstX + index, kZeroY - value};
}

inline QPoint VoltLabelAt(int volts) {
    return {kVoltLabelLeft, kZeroY - kLabelAboveLine - kPixelsPerVolt * volts};
}

inline QString VoltLabel(int volts) {
    return QString::number(volts) + QStringLiteral(" V");
}

inline QPoint TimeLabelAt(int column) {
    return {kFrameLeft + kColumnStep * column - kTimeLabelLeftOfColumn, kTimeLabelTop};
}

inline QString TimeLabel(int column) {
    return QString::number(kMsPerColumn * column) + QStringLiteral("ms");
}

// The empty plot: frame, grid and labels.
template <typename Surface> void DrawGrid(Surface& canvas) {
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

// The first kTracePoints samples as one polyline in `colour`.
template <typename Surface>
void DrawCurve(Surface& canvas, std::span<const std::uint8_t> samples, const QColor& colour) {
    if (samples.empty())
        return;
    const int points = std::min(static_cast<int>(samples.size()), kTracePoints);
    canvas.SetPen(colour);
    canvas.MoveTo(SamplePoint(0, samples[0]));
    for (int i = 1; i < points; ++i)
        canvas.LineTo(SamplePoint(i, samples[i]));
}

// A curve of fractional codes (an average), each on its nearest plot pixel.
template <typename Surface>
void DrawCurve(Surface& canvas, std::span<const double> codes, const QColor& colour) {
    std::array<std::uint8_t, kTracePoints> nearest{};
    const std::size_t points = std::min(codes.size(), nearest.size());
    for (std::size_t i = 0; i < points; ++i)
        nearest[i] = std::uint8_t(std::clamp(std::lround(codes[i]), 0L, long(device::kTopCode)));
    DrawCurve(canvas, std::span<const std::uint8_t>(nearest.data(), points), colour);
}

} // namespace plot
