// The scope plot: frame, grid, axis labels and the sample curve, kept in an image to be shown.
#pragma once

#include "DeviceFacts.h"

#include <QImage>

#include <cstdint>
#include <span>

class ScopePlot {
public:
    // The plot's size as laid out; see Width() for the width it takes.
    static constexpr int kWidth = 545;
    static constexpr int kHeight = 273;
    // Samples drawn as the curve; a block may hold more, which are not drawn.
    static constexpr int kTracePoints = 500;
    // Plot geometry: sample value v at y = kZeroY - v, sample i at x = kFirstX + i.
    static constexpr int kZeroY = 256;
    static constexpr int kFirstX = 31;
    static constexpr double kMsPerSample = device::kSampleIntervalMs;
    static constexpr double kCodesPerVolt = device::kCodesPerVolt;

    // The image has `devicePixelRatio` pixels per plot pixel so that a high-density screen
    // shows it sharp; until the first DrawGrid it is the window's face colour.
    explicit ScopePlot(qreal devicePixelRatio = 1.0);

    // kWidth, or more where the label font is wider than the original's and the last time
    // label would reach past that edge: a label is always shown whole.
    static int Width();

    // Paints the empty plot, and so erases any curve.
    void DrawGrid();
    // Draws the first kTracePoints samples as one black polyline over what the image shows.
    void DrawTrace(std::span<const std::uint8_t> samples);
    // The same for a block opened from a file, in the reference colour.
    void DrawReference(std::span<const std::uint8_t> samples);
    // An average of blocks in fractional codes, in its own colour.
    void DrawAverage(std::span<const double> codes);

    const QImage& image() const { return image_; }

private:
    QImage image_;
};
