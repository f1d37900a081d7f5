// What a picture of the plot shows, and the drawers that make one, on QtCore alone: the format
// table names them without linking what draws, and a program that draws provides the drawers.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <span>

class QCoreApplication;
struct Cursors;

struct PlotContent {
    // The curve of the block on show; empty for the plain grid.
    std::span<const std::uint8_t> trace;
    // A block opened from a file, drawn under the trace in the reference colour; empty for none.
    std::span<const std::uint8_t> reference;
    // The cursors and their readouts over the plot, where they are shown.
    const Cursors* cursors = nullptr;
    // The average of the latest blocks, drawn over the trace in its own colour; empty for none.
    std::span<const double> average{};
};

// The plot's pictures: PNG at a scale, SVG and PDF.
struct PictureDrawers {
    QByteArray (*png)(const PlotContent& content, qreal scale) = nullptr;
    QByteArray (*svg)(const PlotContent& content) = nullptr;
    QByteArray (*pdf)(const PlotContent& content) = nullptr;
};

// The one entry of the pictures' module, for a program that loads the drawers instead of
// linking them: it makes the GUI application that drawing labels needs (on the arguments
// `argc` and `argv`, which outlive it), fills `drawers` and hands the application over.
inline constexpr char kPictureModuleEntry[] = "varn_scope_pictures";
using PictureModuleEntry = QCoreApplication* (*)(int* argc, char** argv, PictureDrawers* drawers);
