// The spectrum window's picture: it paints the scene and moves the cursor by pointer and keys.
#pragma once

#include "SpectrumPicture.h"

#include <QWidget>

#include <optional>

class SpectrumView : public QWidget {
    Q_OBJECT

public:
    explicit SpectrumView(QWidget* parent = nullptr);

    // What to draw; the cursor stays on its bin while there is one.
    void SetContent(SpectrumContent content);
    const SpectrumContent& content() const { return content_; }
    const SpectrumScene& scene() const { return scene_; }
    std::optional<std::size_t> cursor() const { return content_.cursor; }

signals:
    void cursorMoved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void PutCursorAt(double x);
    void PutCursorOn(std::size_t bin);

    SpectrumContent content_;
    SpectrumScene scene_;
};
