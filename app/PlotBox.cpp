// The plot surface of the window.
#include "PlotBox.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Shift with an arrow key moves a cursor by this many samples or codes.
constexpr int kBigStep = 10;

} // namespace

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
    if (average_) {
        average_.reset();
        averaged_ = 0;
        emit averageChanged();
    }
    update();
}

void PlotBox::DrawTrace(const SampleBlock& samples) {
    plot_->DrawTrace(samples);
    trace_ = samples;
    update();
}

void PlotBox::SetReference(const std::optional<SampleBlock>& samples, const QString& name) {
    reference_ = samples;
    referenceName_ = samples ? name : QString();
    emit referenceChanged();
    // The reference goes on and off under the curve; a reference asked for brings the grid
    // with it, even where the first grid was lost.
    if (!gridDrawn_ && !reference_)
        return;
    gridDrawn_ = true;
    DrawAll();
    update();
}

void PlotBox::SetAverage(const std::optional<AveragedBlock>& average, int averaged) {
    const bool shown = average_.has_value();
    average_ = average;
    averaged_ = average ? averaged : 0;
    emit averageChanged();
    // Over the live curve alone: whatever average was drawn before goes.
    if (gridDrawn_ && (shown || average_))
        DrawAll();
    update();
}

void PlotBox::ShowCursors(bool shown) {
    if (shown == cursors_.has_value())
        return;
    if (shown)
        cursors_.emplace();
    else
        cursors_.reset();
    dragged_.reset();
    // Without cursors the plot is what it always was: no focus, no tip. With them it takes the
    // keys at once, and Tab reaches it.
    setFocusPolicy(shown ? Qt::StrongFocus : Qt::NoFocus);
    setMouseTracking(shown);
    if (shown) {
        setFocus(Qt::OtherFocusReason);
    } else {
        QToolTip::hideText();
        if (hasFocus())
            focusNextChild();
    }
    update();
    emit cursorsMoved();
}

void PlotBox::Redraw() {
    plot_ = std::make_unique<ScopePlot>(devicePixelRatioF());
    DrawAll();
}

void PlotBox::DrawAll() {
    if (gridDrawn_) {
        plot_->DrawGrid();
        if (reference_)
            plot_->DrawReference(*reference_);
    }
    if (trace_)
        plot_->DrawTrace(*trace_);
    if (average_)
        plot_->DrawAverage(*average_);
}

void PlotBox::paintEvent(QPaintEvent*) {
    // Moved to a screen of another density: draw sharp there rather than scale.
    if (plot_->image().devicePixelRatio() != devicePixelRatioF())
        Redraw();
    QPainter painter(this);
    painter.drawImage(0, 0, plot_->image());
    if (cursors_) {
        const Cursors::Id keyed[] = {timeKey_, levelKey_};
        cursors_->Draw(painter, hasFocus() ? std::span<const Cursors::Id>(keyed)
                                           : std::span<const Cursors::Id>());
    }
}

void PlotBox::mousePressEvent(QMouseEvent* event) {
    dragged_.reset();
    if (cursors_ && event->button() == Qt::LeftButton) {
        // A press on a cursor takes it, and is no click on the plot.
        if (const auto id = cursors_->At(event->position().toPoint())) {
            dragged_ = id;
            (id->kind == Cursors::Kind::Time ? timeKey_ : levelKey_) = *id;
            pressed_ = false;
            update();
            return;
        }
    }
    pressed_ = event->button() == Qt::LeftButton;
}

void PlotBox::mouseMoveEvent(QMouseEvent* event) {
    if (!cursors_)
        return;
    const QPoint point = event->position().toPoint();
    if (dragged_) {
        const int before = (*cursors_)[*dragged_];
        cursors_->MoveTo(*dragged_, point);
        if ((*cursors_)[*dragged_] != before) {
            update();
            emit cursorsMoved();
        }
    }
    // Over the axis labels, where no time or level is, the tip goes.
    const QString tip = PointerTip(point, trace_ ? std::span<const std::uint8_t>(*trace_)
                                                 : std::span<const std::uint8_t>());
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), tip, this);
}

// A click is a left press and release inside the plot, as with a push button.
void PlotBox::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    if (event->button() == Qt::LeftButton)
        dragged_.reset();
    if (click)
        emit clicked();
}

void PlotBox::MoveCursor(Cursors::Id id, int steps) {
    cursors_->Move(id, steps);
    update();
    emit cursorsMoved();
}

// Left and Right move a time cursor, Up and Down a level cursor (Shift: ten at a time); Space
// hands the keys to the other cursor of each pair.
void PlotBox::keyPressEvent(QKeyEvent* event) {
    if (!cursors_)
        return QWidget::keyPressEvent(event);
    const int step = event->modifiers() & Qt::ShiftModifier ? kBigStep : 1;
    switch (event->key()) {
    case Qt::Key_Left:
        return MoveCursor(timeKey_, -step);
    case Qt::Key_Right:
        return MoveCursor(timeKey_, step);
    case Qt::Key_Down:
        return MoveCursor(levelKey_, -step);
    case Qt::Key_Up:
        return MoveCursor(levelKey_, step);
    case Qt::Key_Space:
        timeKey_.index ^= 1;
        levelKey_.index ^= 1;
        return update();
    default:
        return QWidget::keyPressEvent(event);
    }
}

void PlotBox::contextMenuEvent(QContextMenuEvent* event) {
    // From the Menu key the menu opens at the plot's top-left corner, not wherever the mouse is.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? mapToGlobal(QPoint(ScopePlot::kFirstX, 0))
                          : event->globalPos();
    emit menuRequested(at);
}

void PlotBox::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PlotBox::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}
