// The scope plot: frame, grid, axis labels and the sample curve, kept in an image to be shown.
#include "ScopePlot.h"

#include "Canvas.h"
#include "PlotDrawing.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <cmath>

int ScopePlot::Width() {
    const int labelEnd =
        plot::TimeLabelAt(plot::kLastTimeLabel).x() +
        QFontMetrics(plot::LabelFont()).horizontalAdvance(plot::TimeLabel(plot::kLastTimeLabel));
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
    plot::DrawGrid(canvas);
}

void ScopePlot::DrawTrace(std::span<const std::uint8_t> samples) {
    Canvas canvas(image_);
    plot::DrawCurve(canvas, samples, plot::kBlack);
}

void ScopePlot::DrawReference(std::span<const std::uint8_t> samples) {
    Canvas canvas(image_);
    plot::DrawCurve(canvas, samples, plot::kReference);
}

void ScopePlot::DrawAverage(std::span<const double> codes) {
    Canvas canvas(image_);
    plot::DrawCurve(canvas, codes, plot::kAverage);
}
