// The spectrum as a picture: dBV against Hz on a fixed grid, its tones marked with their values
// and a cursor with its readout, drawn into an image or written as SVG from one scene.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>

#include <optional>
#include <span>
#include <vector>

class QPainter;

// A tone the picture marks: the fundamental (1) or a harmonic (2, 3...), with its level.
struct SpectrumMarker {
    int harmonic = 1;
    double hz = 0.0;
    double dbv = 0.0;
};

struct SpectrumContent {
    // The level of each bin from 0 Hz up, binHz apart.
    std::span<const double> dbv;
    double binHz = 0.0;
    std::vector<SpectrumMarker> markers;
    bool logFrequency = false;
    // The bin the cursor stands on, where it is shown.
    std::optional<std::size_t> cursor;
    // Named in a corner: "Hann window, the block" and the like.
    QString caption;
};

// What a picture is made of, in its own pixels: lines, the one curve, and labels.
struct SpectrumScene {
    struct Line {
        QLineF line;
        QColor colour;
    };
    struct Label {
        QPointF at; // the text's top-left corner
        QString text;
        QColor colour;
    };
    QSize size;
    QRectF frame;
    // The frequency at the frame's right edge, and whether the axis is logarithmic.
    double topHz = 0.0;
    bool logFrequency = false;
    std::vector<Line> lines;
    QPolygonF curve;
    std::vector<Label> labels;
};

namespace spectrum_picture {
// The picture's size and its plot's frame, in pixels.
inline constexpr int kWidth = 560;
inline constexpr int kHeight = 300;
inline constexpr double kTopDbv = 20.0;
inline constexpr double kBottomDbv = -120.0;
inline constexpr double kDbvPerRow = 20.0;
// The log axis starts at the first bin above 0 Hz's, a decade below the lowest fundamental
// a 100 ms block shows.
inline constexpr double kLowestLogHz = 10.0;
inline const QColor kCurve(0x00, 0x00, 0x00);
inline const QColor kGrid(0xc0, 0xc0, 0xc0);
inline const QColor kMarker(0xc0, 0x00, 0x00);
inline const QColor kCursor(0x00, 0x80, 0x00);
} // namespace spectrum_picture

SpectrumScene BuildSpectrumScene(const SpectrumContent& content);
// The x of a frequency and the y of a level in the scene, for what points at the picture.
double SpectrumX(const SpectrumScene& scene, double hz);
double SpectrumY(const SpectrumScene& scene, double dbv);
// The frequency at x, the inverse of SpectrumX.
double SpectrumHzAt(const SpectrumScene& scene, double x);

void PaintSpectrum(QPainter& painter, const SpectrumScene& scene);
// At `ratio` image pixels per picture pixel.
QImage SpectrumImage(const SpectrumScene& scene, qreal ratio = 1.0);
QByteArray SpectrumPng(const SpectrumScene& scene, qreal ratio = 1.0);
// Lines as paths, the curve one path, the labels as text.
QByteArray SpectrumSvg(const SpectrumScene& scene);
