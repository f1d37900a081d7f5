// The spectrum window's picture.
#include "SpectrumView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

SpectrumView::SpectrumView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("SpectrumView"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(spectrum_picture::kWidth, spectrum_picture::kHeight);
    scene_ = BuildSpectrumScene(content_);
}

void SpectrumView::SetContent(SpectrumContent content) {
    if (content.dbv.empty() || (content_.cursor && *content_.cursor >= content.dbv.size()))
        content.cursor.reset();
    else if (!content.cursor)
        content.cursor = content_.cursor;
    content_ = std::move(content);
    scene_ = BuildSpectrumScene(content_);
    update();
}

void SpectrumView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintSpectrum(painter, scene_);
}

void SpectrumView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        PutCursorAt(event->position().x());
}

void SpectrumView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        PutCursorAt(event->position().x());
}

void SpectrumView::keyPressEvent(QKeyEvent* event) {
    if (content_.dbv.empty())
        return QWidget::keyPressEvent(event);
    const std::size_t last = content_.dbv.size() - 1;
    const std::size_t at = content_.cursor.value_or(0);
    switch (event->key()) {
    case Qt::Key_Left:
        PutCursorOn(at > 0 ? at - 1 : 0);
        break;
    case Qt::Key_Right:
        PutCursorOn(content_.cursor ? std::min(at + 1, last) : 0);
        break;
    case Qt::Key_Home:
        PutCursorOn(0);
        break;
    case Qt::Key_End:
        PutCursorOn(last);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

void SpectrumView::PutCursorAt(double x) {
    if (content_.dbv.empty() || content_.binHz <= 0)
        return;
    const double bin = std::round(SpectrumHzAt(scene_, x) / content_.binHz);
    PutCursorOn(std::size_t(std::clamp(bin, 0.0, double(content_.dbv.size() - 1))));
}

void SpectrumView::PutCursorOn(std::size_t bin) {
    if (content_.cursor == bin)
        return;
    content_.cursor = bin;
    scene_ = BuildSpectrumScene(content_);
    update();
    emit cursorMoved();
}
