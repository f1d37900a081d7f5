// The plot as a picture to keep: an image at a scale, PNG, SVG and PDF, all drawn by the plot's
// own sequence, so that each shows what the window shows.
#pragma once

#include "PlotContent.h"

#include <QByteArray>
#include <QImage>

// The plot as the window draws it at `scale` image pixels per plot pixel (1 or more, not
// necessarily whole: a screen at 1.5 shows it at 1.5).
QImage PlotImage(const PlotContent& content, qreal scale);
// Its pixel density is the plot's 96 per inch times `scale`, so that it prints at the size the
// window shows it.
QByteArray PlotPng(const PlotContent& content, qreal scale);
// Vector pictures, one unit per plot pixel: the frame and grid lines as paths, the labels as
// text on their boxes, each curve one path (in a group "trace", "reference" or "average"), the
// cursors' lines and readouts in a group "cursors". The PDF's page is exactly the drawing, one
// point per plot pixel.
QByteArray PlotSvg(const PlotContent& content);
QByteArray PlotPdf(const PlotContent& content);
// The three above, for the format table.
PictureDrawers PlotPictureDrawers();
