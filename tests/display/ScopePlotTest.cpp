// The scope plot's picture: frame, grid, labels and curve at their pixels, on the plot's image.
#include "ScopePlot.h"
#include "SignalModel.h"

#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

using Block = std::array<std::uint8_t, 501>;

const QRgb kBlack = qRgb(0x00, 0x00, 0x00);
const QRgb kWhite = qRgb(0xff, 0xff, 0xff);
const QRgb kSilver = qRgb(0xc0, 0xc0, 0xc0);
// Colours nothing in the plot uses, so that the face is told apart from it and a label that
// took the palette's text colour would show.
const QColor kFace(0xd4, 0xd0, 0xc8);
const QColor kText(0x00, 0x00, 0x80);

const QRect kFrame(QPoint(30, 0), QPoint(530, 256));

struct Label {
    const char* text;
    QPoint topLeft;
    // Room up to the frame or the next label; for the last, up to the level selector that
    // stands 8 pixels right of the laid-out plot.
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
    {"100ms", {515, 260}, 38},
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

// The image pixels of plot pixel `cell` at `ratio`: each plot pixel covers the image pixels
// whose left or top edge lies in it.
QRect ImagePixels(QPoint cell, qreal ratio) {
    const auto edge = [ratio](int plot) { return int(std::ceil(plot * ratio)); };
    return QRect(QPoint(edge(cell.x()), edge(cell.y())),
                 QPoint(edge(cell.x() + 1) - 1, edge(cell.y() + 1) - 1));
}

// The 8-connected groups of black pixels in `image`, each as the rectangle around it.
QList<QRect> BlackGroups(const QImage& image) {
    const int width = image.width();
    std::vector<char> seen(std::size_t(width) * std::size_t(image.height()));
    const auto black = [&image](QPoint p) {
        return image.rect().contains(p) &&
               reinterpret_cast<const QRgb*>(image.constScanLine(p.y()))[p.x()] == kBlack;
    };
    const auto visit = [&](QPoint p) {
        char& mark = seen[std::size_t(p.y()) * std::size_t(width) + std::size_t(p.x())];
        return !std::exchange(mark, 1);
    };
    QList<QRect> groups;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x) {
            if (!black({x, y}) || !visit({x, y}))
                continue;
            QRect bounds(x, y, 1, 1);
            std::vector<QPoint> open{{x, y}};
            while (!open.empty()) {
                const QPoint p = open.back();
                open.pop_back();
                bounds |= QRect(p, QSize(1, 1));
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (const QPoint q = p + QPoint(dx, dy); black(q) && visit(q))
                            open.push_back(q);
            }
            groups.append(bounds);
        }
    }
    return groups;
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
    void lastLabelWhole();
    void samePictureInEveryPalette_data();
    void samePictureInEveryPalette();
    void trace_data();
    void trace();
    void traceOverGrid_data();
    void traceOverGrid();
    void traceConnected_data();
    void traceConnected();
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

// `size` is the image at the laid-out width; a wider label font makes the plot wider.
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
    QCOMPARE(plot.image().height(), size.height());
    QVERIFY(ScopePlot::Width() >= ScopePlot::kWidth);
    QCOMPARE(plot.image().width(), int(std::ceil(ScopePlot::Width() * ratio)));
    QVERIFY(plot.image().width() >= size.width());
    QCOMPARE(plot.image().devicePixelRatio(), ratio);
    for (int y = 0; y < plot.image().height(); ++y)
        for (int x = 0; x < plot.image().width(); ++x)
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
// holding black text, not the palette's text colour.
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
            QVERIFY2(pixel == kSilver || pixel == kBlack, qPrintable(At({x, y})));
            textPixels += pixel == kBlack;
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

// "100ms" ends in the same "ms" as "10ms", not cut off by the plot's edge.
void ScopePlotTest::lastLabelWhole() {
    const QImage image = EmptyGrid();
    const QRect ten = LabelBox(image, {65, 260});
    const QRect hundred = LabelBox(image, {515, 260});
    QVERIFY(hundred.width() > ten.width());
    // Past the "1" of "10ms": its "0ms".
    const int tail = ten.width() / 2;
    QCOMPARE(image.copy(hundred.adjusted(hundred.width() - tail, 0, 0, 0)),
             image.copy(ten.adjusted(ten.width() - tail, 0, 0, 0)));
}

void ScopePlotTest::samePictureInEveryPalette_data() {
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("text");
    QTest::newRow("light") << QColor(0xef, 0xef, 0xef) << QColor(Qt::black);
    QTest::newRow("dark") << QColor(0x35, 0x35, 0x35) << QColor(0xff, 0xff, 0xff);
    QTest::newRow("high contrast") << QColor(Qt::black) << QColor(0xff, 0xff, 0x00);
}

// The plot's colours are fixed: whatever the palette, frame, grid, labels and curve are the same
// pixels as in this suite's palette, and only the face around them follows the palette.
void ScopePlotTest::samePictureInEveryPalette() {
    QFETCH(QColor, face);
    QFETCH(QColor, text);
    const Block block = MakeBlock([](int i) { return (i * 37) % 256; });
    ScopePlot usual;
    usual.DrawGrid();
    usual.DrawTrace(block);

    const QPalette suite = QGuiApplication::palette();
    QPalette palette = suite;
    palette.setColor(QPalette::Window, face);
    palette.setColor(QPalette::WindowText, text);
    QGuiApplication::setPalette(palette);
    ScopePlot plot;
    plot.DrawGrid();
    plot.DrawTrace(block);
    QGuiApplication::setPalette(suite);

    for (int y = 0; y < plot.image().height(); ++y) {
        for (int x = 0; x < plot.image().width(); ++x) {
            const QRgb expected = usual.image().pixel(x, y);
            QVERIFY2(plot.image().pixel(x, y) == (expected == kFace.rgb() ? face.rgb() : expected),
                     qPrintable(At({x, y})));
        }
    }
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

void ScopePlotTest::traceConnected_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<Block>("block");
    const SignalModel model;
    // Input A's sine runs through one period in about 167 samples.
    constexpr int kPhases = 20;
    constexpr int kPeriod = 167;
    for (const qreal ratio : {1.0, 1.25, 1.5, 1.75, 2.0, 3.0}) {
        for (int phase = 0; phase < kPhases; ++phase) {
            const int start = phase * kPeriod / kPhases;
            QTest::addRow("%g, sine from %d", ratio, start)
                << ratio << MakeBlock([&model, start](int i) { return model.sampleA(start + i); });
        }
        QTest::addRow("%g, alternating 0 and 255", ratio)
            << ratio << MakeBlock([](int i) { return i % 2 ? 255 : 0; });
        QTest::addRow("%g, alternating 127 and 129", ratio)
            << ratio << MakeBlock([](int i) { return i % 2 ? 129 : 127; });
        QTest::addRow("%g, steps of 3", ratio)
            << ratio << MakeBlock([](int i) { return 128 + (i / 4 % 2 ? 3 : 0); });
        QTest::addRow("%g, sawtooth down", ratio)
            << ratio << MakeBlock([](int i) { return 255 - (i * 7) % 256; });
    }
}

// At every pixel ratio the curve is one line: its image pixels are 8-connected, from the first
// image column of x 31 to beside the last sample's pixel.
void ScopePlotTest::traceConnected() {
    QFETCH(qreal, ratio);
    QFETCH(Block, block);
    ScopePlot plot(ratio);
    plot.DrawTrace(block);
    const QList<QRect> groups = BlackGroups(plot.image());
    QVERIFY2(groups.size() == 1, qPrintable(QStringLiteral("%1 pieces").arg(groups.size())));
    QCOMPARE(groups[0].left(), ImagePixels({31, 0}, ratio).left());
    const QRect last = ImagePixels({530, YOf(block, 499)}, ratio);
    QVERIFY2(groups[0].intersects(last.adjusted(-1, -1, 1, 1)),
             qPrintable(QDebug::toString(groups[0])));
}

void ScopePlotTest::highDensity_data() {
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("1.25") << 1.25;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("1.75") << 1.75;
    QTest::newRow("2") << 2.0;
    QTest::newRow("3") << 3.0;
}

// At a higher ratio the plot pixels become whole blocks of image pixels, while the text and the
// slanted curve are drawn at the image's own resolution instead of being enlarged.
void ScopePlotTest::highDensity() {
    QFETCH(qreal, ratio);
    ScopePlot plot(ratio);
    plot.DrawGrid();
    const QImage& image = plot.image();

    auto uniform = [&image, ratio](int x, int y, QRgb colour) {
        const QRect pixels = ImagePixels({x, y}, ratio);
        for (int py = pixels.top(); py <= pixels.bottom(); ++py)
            for (int px = pixels.left(); px <= pixels.right(); ++px)
                if (image.pixel(px, py) != colour)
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
    const QRect inside = ImagePixels({31, 1}, ratio) | ImagePixels({529, 255}, ratio);
    const auto plotPixel = [ratio](int pixel) { return int(std::floor(pixel / ratio)); };
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (qGray(image.pixel(x, y)) < 64)
                QVERIFY2(nearCurve(plotPixel(x), plotPixel(y)), qPrintable(At({x, y})));
        }
    }

    // Neither the curve inside the frame nor a label is the plain enlargement of the picture
    // at one pixel per plot pixel.
    const QImage enlarged =
        reference.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
            .convertToFormat(image.format());
    for (const QRect area :
         {QRect(QPoint(31, 1), QPoint(529, 255)), LabelBox(reference, {65, 260})}) {
        const QRect pixels =
            ImagePixels(area.topLeft(), ratio) | ImagePixels(area.bottomRight(), ratio);
        QVERIFY2(enlarged.copy(pixels) != image.copy(pixels),
                 qPrintable(QStringLiteral("%1,%2").arg(area.x()).arg(area.y())));
    }
}

QTEST_MAIN(ScopePlotTest)
#include "ScopePlotTest.moc"
