// The drawing rules the plot relies on: exclusive rectangle edges, lines without their end point.
#include "Canvas.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QTest>
#include <QtMath>

#include <algorithm>

namespace {

QList<QPoint> BlackPixels(const QImage& image) {
    QList<QPoint> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(0, 0, 0))
                pixels.append({x, y});
    return pixels;
}

QList<QPoint> Sorted(QList<QPoint> points) {
    std::sort(points.begin(), points.end(),
              [](QPoint a, QPoint b) { return a.y() != b.y() ? a.y() < b.y() : a.x() < b.x(); });
    return points;
}

} // namespace

class CanvasTest : public QObject {
    Q_OBJECT

private slots:
    void line_data();
    void line();
    void rectangle();
    void anyImageFormat_data();
    void anyImageFormat();
    void wholeText_data();
    void wholeText();
};

void CanvasTest::line_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QList<QPoint>>("pixels");

    QTest::newRow("right") << QPoint(1, 1) << QPoint(4, 1) << QList<QPoint>{{1, 1}, {2, 1}, {3, 1}};
    QTest::newRow("left") << QPoint(4, 1) << QPoint(1, 1) << QList<QPoint>{{4, 1}, {3, 1}, {2, 1}};
    QTest::newRow("up") << QPoint(2, 5) << QPoint(2, 2) << QList<QPoint>{{2, 5}, {2, 4}, {2, 3}};
    QTest::newRow("down") << QPoint(2, 2) << QPoint(2, 5) << QList<QPoint>{{2, 2}, {2, 3}, {2, 4}};
    QTest::newRow("diagonal") << QPoint(1, 1) << QPoint(4, 4)
                              << QList<QPoint>{{1, 1}, {2, 2}, {3, 3}};
    QTest::newRow("anti-diagonal")
        << QPoint(4, 1) << QPoint(1, 4) << QList<QPoint>{{4, 1}, {3, 2}, {2, 3}};
    QTest::newRow("shallow") << QPoint(0, 0) << QPoint(5, 2)
                             << QList<QPoint>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
    QTest::newRow("steep") << QPoint(6, 0) << QPoint(5, 4)
                           << QList<QPoint>{{6, 0}, {6, 1}, {5, 2}, {5, 3}};
    // Where the line passes halfway between two pixels the smaller coordinate wins, whichever
    // way the line runs.
    QTest::newRow("steep tie down")
        << QPoint(1, 1) << QPoint(2, 3) << QList<QPoint>{{1, 1}, {1, 2}};
    QTest::newRow("steep tie up") << QPoint(2, 3) << QPoint(1, 1) << QList<QPoint>{{2, 3}, {1, 2}};
    QTest::newRow("shallow tie right")
        << QPoint(1, 1) << QPoint(3, 2) << QList<QPoint>{{1, 1}, {2, 1}};
    QTest::newRow("shallow tie left")
        << QPoint(3, 2) << QPoint(1, 1) << QList<QPoint>{{3, 2}, {2, 1}};
    QTest::newRow("no length") << QPoint(3, 3) << QPoint(3, 3) << QList<QPoint>{};
}

void CanvasTest::line() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QList<QPoint>, pixels);

    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        Canvas canvas(image);
        canvas.SetPen(Qt::black);
        canvas.MoveTo(from);
        canvas.LineTo(to);
    }
    QCOMPARE(BlackPixels(image), Sorted(pixels));
}

void CanvasTest::rectangle() {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        Canvas canvas(image);
        canvas.SetPen(Qt::black);
        canvas.SetBrush(Qt::red);
        canvas.Rectangle(1, 2, 6, 6);
    }
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool inside = x >= 1 && x <= 5 && y >= 2 && y <= 5;
            const bool edge = inside && (x == 1 || x == 5 || y == 2 || y == 5);
            const QRgb expected = edge     ? qRgb(0, 0, 0)
                                  : inside ? qRgb(255, 0, 0)
                                           : qRgb(255, 255, 255);
            QVERIFY2(image.pixel(x, y) == expected,
                     qPrintable(QStringLiteral("at %1,%2").arg(x).arg(y)));
        }
    }
}

void CanvasTest::anyImageFormat_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("RGB32") << QImage::Format_RGB32;
    QTest::newRow("ARGB32") << QImage::Format_ARGB32;
    QTest::newRow("ARGB32 premultiplied") << QImage::Format_ARGB32_Premultiplied;
    // 32 bits a pixel too, with the bytes in another order.
    QTest::newRow("RGBA8888") << QImage::Format_RGBA8888;
    QTest::newRow("RGB888") << QImage::Format_RGB888;
    QTest::newRow("Indexed8") << QImage::Format_Indexed8;
}

// Whatever the image's format, the shapes come out in their colours and the image keeps what
// was on it.
void CanvasTest::anyImageFormat() {
    QFETCH(QImage::Format, format);
    QImage white(8, 8, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage image = white.convertToFormat(format);
    {
        Canvas canvas(image);
        canvas.SetPen(QColor(0xff, 0x00, 0x00));
        canvas.SetBrush(QColor(0x00, 0x00, 0xff));
        canvas.Rectangle(0, 0, 4, 4);
        canvas.MoveTo({4, 5});
        canvas.LineTo({7, 7});
    }
    QCOMPARE(image.pixel(0, 0), qRgb(0xff, 0x00, 0x00));
    QCOMPARE(image.pixel(1, 1), qRgb(0x00, 0x00, 0xff));
    QCOMPARE(image.pixel(4, 5), qRgb(0xff, 0x00, 0x00));
    QCOMPARE(image.pixel(5, 6), qRgb(0xff, 0x00, 0x00));
    QCOMPARE(image.pixel(7, 0), qRgb(0xff, 0xff, 0xff));
}

void CanvasTest::wholeText_data() {
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("text");
    // At one image pixel per plot pixel the box is the window's own, pixel for pixel as it has
    // always been, and not checked here.
    for (const qreal scale : {1.5, 2.0, 4.0, 16.0})
        for (const char* text : {"0 V", "5 V", "100ms"})
            QTest::addRow("%s at %g", text, scale) << scale << QString::fromLatin1(text);
}

// Text on its box is drawn whole at any scale: the box that clips it is as wide as the text
// comes out at the image's resolution, which rounds its advances differently.
void CanvasTest::wholeText() {
    QFETCH(qreal, scale);
    QFETCH(QString, text);
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::NoAntialias);
    const QSize size(qCeil(60 * scale), qCeil(20 * scale));
    QImage boxed(size, QImage::Format_RGB32);
    boxed.setDevicePixelRatio(scale);
    boxed.fill(Qt::white);
    QImage free = boxed.copy();
    {
        Canvas canvas(boxed);
        canvas.SetFont(font);
        canvas.SetBrush(Qt::white);
        canvas.TextOut(QPoint(2, 2), text);
    }
    QPainter painter(&free);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(QPoint(2, 2), QSize(50, Canvas::kTextCellHeight)),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter.end();
    QVERIFY(!BlackPixels(free).isEmpty());
    QCOMPARE(BlackPixels(boxed), BlackPixels(free));
}

QTEST_MAIN(CanvasTest)
#include "CanvasTest.moc"
