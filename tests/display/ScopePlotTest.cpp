// The scope plot's picture: frame, grid, labels and curve at their pixels, on the plot's image.
#include "ScopePlot.h"

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace {

using Block = std::array<std::uint8_t, 501>;

const QRgb kBlack = qRgb(0x00, 0x00, 0x00);
const QRgb kWhite = qRgb(0xff, 0xff, 0xff);
const QRgb kSilver = qRgb(0xc0, 0xc0, 0xc0);
// Colours nothing in the plot uses, so that the face and the text are told apart from it.
const QColor kFace(0xd4, 0xd0, 0xc8);
const QColor kText(0x00, 0x00, 0x80);

const QRect kFrame(QPoint(30, 0), QPoint(530, 256));

struct Label {
    const char* text;
    QPoint topLeft;
    // Room up to the frame or the next label.
    int maxWidth;
};

const std::array<Label, 16> kLabels{{
    {"0 V", {10, 250}, 20},
    {"1 V", {10, 200}, 20},
    {"2 V", {10, 150}, 20},
    {"3 V", {10, 100}, 20},
    {"4 V", {10, 50}, 20},
    {"5 V", {10, 0}, 20},
    {"10ms", {65, 260}, 50},
    {"20ms", {115, 260}, 50},
    {"30ms", {165, 260}, 50},
    {"40ms", {215, 260}, 50},
    {"50ms", {265, 260}, 50},
    {"60ms", {315, 260}, 50},
    {"70ms", {365, 260}, 50},
    {"80ms", {415, 260}, 50},
    {"90ms", {465, 260}, 50},
    {"100ms", {515, 260}, 30},
}};

QString At(QPoint p) {
    return QStringLiteral("at %1,%2").arg(p.x()).arg(p.y());
}

QRgb Pixel(const QImage& image, QPoint p) {
    return image.pixel(p);
}

// The label box starting at `topLeft`: as wide as its silver top row, one text cell high,
// cut off by the image's edge.
QRect LabelBox(const QImage& image, QPoint topLeft) {
    int right = topLeft.x();
    while (right < image.width() && image.pixel(right, topLeft.y()) == kSilver)
        ++right;
    return QRect(topLeft, QSize(right - topLeft.x(), 13)).intersected(image.rect());
}

QImage EmptyGrid() {
    ScopePlot plot;
    plot.DrawGrid();
    return plot.image();
}

int YOf(const Block& block, int index) {
    return 256 - block[static_cast<std::size_t>(index)];
}

Block MakeBlock(const std::function<std::uint8_t(int)>& value) {
    Block block{};
    for (int i = 0; i < static_cast<int>(block.size()); ++i)
        block[static_cast<std::size_t>(i)] = value(i);
    return block;
}

} // namespace

Q_DECLARE_METATYPE(Block)

class ScopePlotTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void faceColourBeforeGrid_data();
    void faceColourBeforeGrid();
    void frameAndInterior();
    void gridLines_data();
    void gridLines();
    void labels_data();
    void labels();
    void nothingOutsideFrameButLabels();
    void textColourAtDrawingTime();
    void trace_data();
    void trace();
    void traceOverGrid_data();
    void traceOverGrid();
    void highDensity_data();
    void highDensity();

private:
    void addBlocks();

    QPalette original_;
};

void ScopePlotTest::initTestCase() {
    original_ = QGuiApplication::palette();
    QPalette palette = original_;
    palette.setColor(QPalette::Window, kFace);
    palette.setColor(QPalette::WindowText, kText);
    QGuiApplication::setPalette(palette);
}

void ScopePlotTest::cleanupTestCase() {
    QGuiApplication::setPalette(original_);
}

void ScopePlotTest::faceColourBeforeGrid_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("size");
    QTest::newRow("1") << 1.0 << QSize(545, 273);
    QTest::newRow("1.25") << 1.25 << QSize(682, 342);
    QTest::newRow("2") << 2.0 << QSize(1090, 546);
}

void ScopePlotTest::faceColourBeforeGrid() {
    QFETCH(qreal, ratio);
    QFETCH(QSize, size);
    const ScopePlot plot(ratio);
    QCOMPARE(plot.image().size(), size);
    QCOMPARE(plot.image().devicePixelRatio(), ratio);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            QVERIFY2(plot.image().pixel(x, y) == kFace.rgb(), qPrintable(At({x, y})));
}

// Inside the frame: white, the silver grid where its lines run, nothing else.
void ScopePlotTest::frameAndInterior() {
    const QImage image = EmptyGrid();
    for (int y = kFrame.top(); y <= kFrame.bottom(); ++y) {
        for (int x = kFrame.left(); x <= kFrame.right(); ++x) {
            const bool border = x == kFrame.left() || x == kFrame.right() || y == kFrame.top() ||
                                y == kFrame.bottom();
            const bool onRow = y % 25 == 6 && y <= 231 && x >= 31 && x <= 528;
            const bool onColumn = x % 50 == 30 && y >= 1 && y <= 254;
            const QRgb expected = border ? kBlack : (onRow || onColumn) ? kSilver : kWhite;
            QVERIFY2(image.pixel(x, y) == expected, qPrintable(At({x, y})));
        }
    }
}

void ScopePlotTest::gridLines_data() {
    QTest::addColumn<QPoint>("first");
    QTest::addColumn<QPoint>("last");
    QTest::addColumn<QRgb>("beforeFirst");
    QTest::addColumn<QRgb>("afterLast");
    for (int i = 1; i <= 10; ++i) {
        const int y = 256 - 25 * i;
        QTest::addRow("row %d", y) << QPoint(31, y) << QPoint(528, y) << kBlack << kWhite;
    }
    for (int j = 1; j <= 9; ++j) {
        const int x = 30 + 50 * j;
        QTest::addRow("column %d", x) << QPoint(x, 254) << QPoint(x, 1) << kWhite << kBlack;
    }
}

void ScopePlotTest::gridLines() {
    QFETCH(QPoint, first);
    QFETCH(QPoint, last);
    QFETCH(QRgb, beforeFirst);
    QFETCH(QRgb, afterLast);
    const QImage image = EmptyGrid();
    const QPoint step((last.x() > first.x()) - (last.x() < first.x()),
                      (last.y() > first.y()) - (last.y() < first.y()));
    for (QPoint p = first; p != last + step; p += step)
        QVERIFY2(Pixel(image, p) == kSilver, qPrintable(At(p)));
    QCOMPARE(Pixel(image, first - step), beforeFirst);
    QCOMPARE(Pixel(image, last + step), afterLast);
}

void ScopePlotTest::labels_data() {
    QTest::addColumn<QPoint>("topLeft");
    QTest::addColumn<int>("maxWidth");
    for (const Label& label : kLabels)
        QTest::newRow(label.text) << label.topLeft << label.maxWidth;
}

// Each label: an opaque silver box starting exactly at its point, one 13-pixel cell high,
// holding text in the window-text colour.
void ScopePlotTest::labels() {
    QFETCH(QPoint, topLeft);
    QFETCH(int, maxWidth);
    const QImage image = EmptyGrid();
    const QRect box = LabelBox(image, topLeft);
    QVERIFY2(box.width() > 0 && box.width() <= maxWidth, qPrintable(QString::number(box.width())));
    QCOMPARE(box.height(), std::min(13, image.height() - topLeft.y()));

    int textPixels = 0;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(pixel == kSilver || pixel == kText.rgb(), qPrintable(At({x, y})));
            textPixels += pixel == kText.rgb();
        }
        QCOMPARE(image.pixel(box.left() - 1, y), kFace.rgb());
        if (box.right() + 1 < image.width())
            QCOMPARE_NE(image.pixel(box.right() + 1, y), kSilver);
    }
    QVERIFY(textPixels > 0);
    for (int x = box.left(); x <= box.right(); ++x) {
        if (box.top() > 0)
            QCOMPARE(image.pixel(x, box.top() - 1), kFace.rgb());
        if (box.bottom() + 1 < image.height())
            QCOMPARE(image.pixel(x, box.bottom() + 1), kFace.rgb());
    }
}

void ScopePlotTest::nothingOutsideFrameButLabels() {
    const QImage image = EmptyGrid();
    QList<QRect> boxes;
    for (const Label& label : kLabels)
        boxes.append(LabelBox(image, label.topLeft));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QPoint p(x, y);
            const bool inBox = std::any_of(boxes.begin(), boxes.end(),
                                           [p](const QRect& box) { return box.contains(p); });
            if (!kFrame.contains(p) && !inBox)
                QVERIFY2(image.pixel(p) == kFace.rgb(), qPrintable(At(p)));
        }
    }
}

void ScopePlotTest::textColourAtDrawingTime() {
    ScopePlot plot;
    const QColor later(0x80, 0x00, 0x00);
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::WindowText, later);
    QGuiApplication::setPalette(palette);
    plot.DrawGrid();
    palette.setColor(QPalette::WindowText, kText);
    QGuiApplication::setPalette(palette);

    const QImage& image = plot.image();
    const QRect box = LabelBox(image, {10, 250});
    int laterPixels = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            laterPixels += image.pixel(x, y) == later.rgb();
    QVERIFY(laterPixels > 0);
}

void ScopePlotTest::addBlocks() {
    QTest::addColumn<Block>("block");
    QTest::newRow("all 0") << Block{};
    QTest::newRow("all 255") << MakeBlock([](int) { return 255; });
    QTest::newRow("alternating 0 and 255") << MakeBlock([](int i) { return i % 2 ? 255 : 0; });
    QTest::newRow("counting") << MakeBlock([](int i) { return i % 256; });
    QTest::newRow("alternating 127 and 129") << MakeBlock([](int i) { return i % 2 ? 129 : 127; });
    QTest::newRow("sawtooth down") << MakeBlock([](int i) { return 255 - (i * 7) % 256; });
}

void ScopePlotTest::trace_data() {
    addBlocks();
}

// The curve alone, on the face colour: one connected polyline from x 31 to x 530.
void ScopePlotTest::trace() {
    QFETCH(Block, block);
    ScopePlot plot;
    plot.DrawTrace(block);
    const QImage& image = plot.image();

    auto black = [&image](int x, int y) { return image.pixel(x, y) == kBlack; };
    int blackPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            QVERIFY2(pixel == kFace.rgb() || pixel == kBlack, qPrintable(At({x, y})));
            if (pixel == kBlack) {
                QVERIFY2(x >= 31 && x <= 530, qPrintable(At({x, y})));
                ++blackPixels;
            }
        }
    }

    // Each point is drawn, and its column holds one unbroken run of the curve through it.
    for (int i = 0; i < 499; ++i) {
        const int x = 31 + i;
        QVERIFY2(black(x, YOf(block, i)), qPrintable(At({x, YOf(block, i)})));
        int runs = 0;
        for (int y = 0; y < image.height(); ++y)
            runs += black(x, y) && (y == 0 || !black(x, y - 1));
        QVERIFY2(runs == 1, qPrintable(QStringLiteral("column %1: %2 runs").arg(x).arg(runs)));
    }

    // Each segment reaches every row from its start towards its end, split between its two
    // columns; the last point itself is left out.
    int segmentPixels = 0;
    for (int i = 0; i < 499; ++i) {
        const int x = 31 + i;
        const int from = YOf(block, i);
        const int to = YOf(block, i + 1);
        const int step = to > from ? 1 : -1;
        for (int y = from; y != to; y += step)
            QVERIFY2(black(x, y) || black(x + 1, y), qPrintable(At({x, y})));
        segmentPixels += std::max(1, std::abs(to - from));
    }
    QVERIFY(!black(530, YOf(block, 499)));
    // One pixel per step of each segment at most: a thin line.
    QVERIFY2(blackPixels <= segmentPixels, qPrintable(QString::number(blackPixels)));

    Block changedLast = block;
    changedLast[500] = static_cast<std::uint8_t>(255 - block[500]);
    ScopePlot other;
    other.DrawTrace(changedLast);
    QVERIFY(other.image() == image);
}

void ScopePlotTest::traceOverGrid_data() {
    addBlocks();
}

// Over the grid the curve changes only its own pixels, and DrawGrid takes it away again.
void ScopePlotTest::traceOverGrid() {
    QFETCH(Block, block);
    const QImage grid = EmptyGrid();
    ScopePlot alone;
    alone.DrawTrace(block);

    ScopePlot plot;
    plot.DrawGrid();
    plot.DrawTrace(block);
    for (int y = 0; y < grid.height(); ++y) {
        for (int x = 0; x < grid.width(); ++x) {
            const QRgb expected = alone.image().pixel(x, y) == kBlack ? kBlack : grid.pixel(x, y);
            QVERIFY2(plot.image().pixel(x, y) == expected, qPrintable(At({x, y})));
        }
    }

    plot.DrawGrid();
    QVERIFY(plot.image() == grid);
}

void ScopePlotTest::highDensity_data() {
    QTest::addColumn<int>("ratio");
    QTest::newRow("2") << 2;
    QTest::newRow("3") << 3;
}

// At a higher ratio the plot pixels become whole blocks of image pixels, while the text and the
// slanted curve are drawn at the image's own resolution instead of being enlarged.
void ScopePlotTest::highDensity() {
    QFETCH(int, ratio);
    ScopePlot plot(ratio);
    plot.DrawGrid();
    const QImage& image = plot.image();

    auto uniform = [&image, ratio](int x, int y, QRgb colour) {
        for (int dy = 0; dy < ratio; ++dy)
            for (int dx = 0; dx < ratio; ++dx)
                if (image.pixel(x * ratio + dx, y * ratio + dy) != colour)
                    return false;
        return true;
    };
    QVERIFY(uniform(30, 128, kBlack));
    QVERIFY(uniform(530, 3, kBlack));
    QVERIFY(uniform(300, 256, kBlack));
    QVERIFY(uniform(31, 231, kSilver));
    QVERIFY(uniform(528, 6, kSilver));
    QVERIFY(uniform(529, 6, kWhite));
    QVERIFY(uniform(80, 254, kSilver));
    QVERIFY(uniform(80, 255, kWhite));
    QVERIFY(uniform(80, 0, kBlack));
    QVERIFY(uniform(10, 250, kSilver));
    QVERIFY(uniform(29, 128, kFace.rgb()));

    const Block block = MakeBlock([](int i) { return (i * 37) % 256; });
    plot.DrawTrace(block);
    ScopePlot low;
    low.DrawGrid();
    low.DrawTrace(block);

    // Every dark image pixel inside the frame lies on or next to the curve's plot pixels.
    const QImage& reference = low.image();
    auto nearCurve = [&reference](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (reference.pixel(x + dx, y + dy) == kBlack)
                    return true;
        return false;
    };
    for (int y = ratio; y < 256 * ratio; ++y) {
        for (int x = 31 * ratio; x < 530 * ratio; ++x) {
            if (qGray(image.pixel(x, y)) < 64)
                QVERIFY2(nearCurve(x / ratio, y / ratio), qPrintable(At({x, y})));
        }
    }

    // Neither the curve inside the frame nor a label is the plain enlargement of the picture
    // at one pixel per plot pixel.
    const QImage enlarged =
        reference.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .convertToFormat(image.format());
    for (const QRect area :
         {QRect(QPoint(31, 1), QPoint(529, 255)), LabelBox(reference, {65, 260})}) {
        const QRect pixels(area.topLeft() * ratio, area.size() * ratio);
        QVERIFY2(enlarged.copy(pixels) != image.copy(pixels),
                 qPrintable(QStringLiteral("%1,%2").arg(area.x()).arg(area.y())));
    }
}

QTEST_MAIN(ScopePlotTest)
#include "ScopePlotTest.moc"
