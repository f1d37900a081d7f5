// The plot surface of the window: shows the plot's image, reports clicks and a request for its
// context menu, and carries the cursors while they are shown.
#pragma once

#include "Acquisition.h"
#include "BlockAverage.h"
#include "Cursors.h"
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
    // A block opened from a file, drawn under the live curve until cleared with nothing;
    // `name` says where it came from ("run.csv, Block 3").
    void SetReference(const std::optional<SampleBlock>& samples, const QString& name = {});
    const std::optional<SampleBlock>& reference() const { return reference_; }
    const QString& referenceName() const { return referenceName_; }
    // The curve on show, if any.
    const std::optional<SampleBlock>& trace() const { return trace_; }
    // The average of the latest `averaged` blocks, drawn over the live curve in its own colour
    // until the next grid or until cleared with nothing.
    void SetAverage(const std::optional<AveragedBlock>& average, int averaged = 0);
    const std::optional<AveragedBlock>& average() const { return average_; }
    int averaged() const { return averaged_; }
    // What is on the plot now, at the screen's pixel ratio; the cursors are not part of it.
    const QImage& image() const { return plot_->image(); }

    // Shows or hides the cursors. Shown, they take the keyboard focus, and again by a click or
    // Tab; the arrow keys move them and a tip under the pointer gives its time and level.
    void ShowCursors(bool shown);
    const std::optional<Cursors>& cursors() const { return cursors_; }

signals:
    void clicked();
    // Right button or the Menu key; `globalPos` is where the menu goes.
    void menuRequested(QPoint globalPos);
    void cursorsMoved();
    // A reference curve came or went.
    void referenceChanged();
    // The average on show came, went or changed.
    void averageChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The keyed cursors are drawn bolder while the plot has the focus.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Draws again at a new pixel ratio what was drawn so far.
    void Redraw();
    // The grid and the reference, where the grid was drawn, then the live curve and the
    // average, as far as each is there.
    void DrawAll();
    void MoveCursor(Cursors::Id id, int steps);

    std::unique_ptr<ScopePlot> plot_;
    bool gridDrawn_ = false;
    std::optional<SampleBlock> trace_;
    std::optional<SampleBlock> reference_;
    QString referenceName_;
    std::optional<AveragedBlock> average_;
    int averaged_ = 0;
    bool pressed_ = false;
    std::optional<Cursors> cursors_;
    // The cursor the mouse holds, and the ones the arrow keys move.
    std::optional<Cursors::Id> dragged_;
    Cursors::Id timeKey_{Cursors::Kind::Time, 0};
    Cursors::Id levelKey_{Cursors::Kind::Level, 0};
};
