// The plot surface of the window.
#include "PlotBox.h"

#include <QMouseEvent>
#include <QPainter>

PlotBox::PlotBox(QWidget* parent)
    : QWidget(parent)
    , plot_(std::make_unique<ScopePlot>(devicePixelRatioF())) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Never narrower than the plot, whose last label may need more than the laid-out width.
    setMinimumSize(sizeHint());
}

QSize PlotBox::sizeHint() const {
    return {ScopePlot::Width(), ScopePlot::kHeight};
}

void PlotBox::DrawGrid() {
    plot_->DrawGrid();
    if (reference_)
        plot_->DrawReference(*reference_);
    gridDrawn_ = true;
    trace_.reset();
    update();
}

void PlotBox::DrawTrace(const SampleBlock& samples) {
    plot_->DrawTrace(samples);
    trace_ = samples;
    update();
}

void PlotBox::SetReference(const std::optional<SampleBlock>& samples) {
    reference_ = samples;
    // The reference goes on and off under the curve; a reference asked for brings the grid
    // with it, even where the first grid was lost.
    if (!gridDrawn_ && !reference_)
        return;
    gridDrawn_ = true;
    plot_->DrawGrid();
    if (reference_)
        plot_->DrawReference(*reference_);
    if (trace_)
        plot_->DrawTrace(*trace_);
    update();
}

void PlotBox::Redraw() {
    plot_ = std::make_unique<ScopePlot>(devicePixelRatioF());
    if (gridDrawn_)
        plot_->DrawGrid();
    if (gridDrawn_ && reference_)
        plot_->DrawReference(*reference_);
    if (trace_)
        plot_->DrawTrace(*trace_);
}

void PlotBox::paintEvent(QPaintEvent*) {
    // Moved to a screen of another density: draw sharp there rather than scale.
    if (plot_->image().devicePixelRatio() != devicePixelRatioF())
        Redraw();
    QPainter painter(this);
    painter.drawImage(0, 0, plot_->image());
}

void PlotBox::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
}

// A click is a left press and release inside the plot, as with a push button.
void PlotBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        emit clicked();
}
