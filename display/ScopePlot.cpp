// The scope plot: frame, grid, axis labels and the sample curve, kept in an image to be shown.
#include "ScopePlot.h"

#include "Canvas.h"
#include "WindowFont.h"

#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

const QColor kBlack(0x00, 0x00, 0x00);
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kSilver(0xc0, 0xc0, 0xc0);

// Plot geometry: sample value v at y = kZeroY - v, sample i at x = kFirstX + i.
constexpr int kZeroY = 256;
constexpr int kFirstX = 31;

QFont LabelFont() {
    QFont font = WindowFont();
    // The window's font is a bitmap face: no grey edges, only the text colour on its box.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

QPoint SamplePoint(int index, std::uint8_t value) {
    return {kFirstX + index, kZeroY - value};
}

} // namespace

ScopePlot::ScopePlot(qreal devicePixelRatio)
    : image_(static_cast<int>(std::ceil(kWidth * devicePixelRatio)),
             static_cast<int>(std::ceil(kHeight * devicePixelRatio)), QImage::Format_RGB32) {
    image_.setDevicePixelRatio(devicePixelRatio);
    image_.fill(QGuiApplication::palette().color(QPalette::Window));
}

void ScopePlot::DrawGrid() {
    Canvas canvas(image_);
    canvas.SetFont(LabelFont());
    canvas.SetTextColor(QGuiApplication::palette().color(QPalette::WindowText));

    canvas.SetPen(kBlack);
    canvas.SetBrush(kWhite);
    canvas.Rectangle(30, 0, 531, 257);

    canvas.SetPen(kSilver);
    for (int i = 1; i <= 10; ++i) {
        canvas.MoveTo({kFirstX, kZeroY - 25 * i});
        canvas.LineTo({529, kZeroY - 25 * i});
    }

    canvas.SetBrush(kSilver);
    for (int i = 0; i <= 5; ++i)
        canvas.TextOut({10, 250 - 50 * i}, QString::number(i) + QStringLiteral(" V"));

    for (int j = 1; j <= 9; ++j) {
        canvas.MoveTo({30 + 50 * j, 254});
        canvas.LineTo({30 + 50 * j, 0});
    }

    for (int k = 1; k <= 10; ++k)
        canvas.TextOut({15 + 50 * k, 260}, QString::number(10 * k) + QStringLiteral("ms"));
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
