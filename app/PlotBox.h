// The plot surface of the window: shows the plot's image and reports clicks.
#pragma once

#include "Acquisition.h"
#include "ScopePlot.h"

#include <QWidget>

#include <memory>
#include <optional>

class PlotBox : public QWidget {
    Q_OBJECT

public:
    explicit PlotBox(QWidget* parent);

    QSize sizeHint() const override;

    void DrawGrid();
    void DrawTrace(const SampleBlock& samples);
    // A block opened from a file, drawn under the live curve until cleared with nothing.
    void SetReference(const std::optional<SampleBlock>& samples);
    const std::optional<SampleBlock>& reference() const { return reference_; }
    // The curve on show, if any.
    const std::optional<SampleBlock>& trace() const { return trace_; }
    // What is on the plot now, at the screen's pixel ratio.
    const QImage& image() const { return plot_->image(); }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Draws again at a new pixel ratio what was drawn so far.
    void Redraw();

    std::unique_ptr<ScopePlot> plot_;
    bool gridDrawn_ = false;
    std::optional<SampleBlock> trace_;
    std::optional<SampleBlock> reference_;
    bool pressed_ = false;
};
