// The plot as a picture to keep: an image at a scale, PNG, SVG and PDF, all drawn by the plot's
// own sequence, so that each shows what the window shows.
#pragma once

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <span>

struct Cursors;

struct PlotContent {
    // The curve of the block on show; empty for the plain grid.
    std::span<const std::uint8_t> trace;
    // A block opened from a file, drawn under the trace in the reference colour; empty for none.
    std::span<const std::uint8_t> reference;
    // The cursors and their readouts over the plot, where they are shown; the SVG leaves them
    // out.
    const Cursors* cursors = nullptr;
};

// The plot as the window draws it at `scale` image pixels per plot pixel (1 or more).
QImage PlotImage(const PlotContent& content, int scale);
QByteArray PlotPng(const PlotContent& content, int scale);
// Vector pictures, one unit per plot pixel: the frame and grid lines as paths, the labels as
// text on their boxes, each curve one path (in a group "trace" or "reference").
QByteArray PlotSvg(const PlotContent& content);
QByteArray PlotPdf(const PlotContent& content);
