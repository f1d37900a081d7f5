// bench_measure: measuring one block (every item), and drawing the plot with the cursors shown
// as the window paints it.
#include "Cursors.h"
#include "Measure.h"
#include "Measurements.h"
#include "ScopePlot.h"
#include "SignalModel.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdint>

namespace {

using Block = std::array<std::uint8_t, 501>;

constexpr double kMeasureGoalMs = 0.020;
constexpr double kDrawingGoalMs = 2.0;
// Measurements timed in batches: one alone is shorter than the clock's resolution is good for.
constexpr int kBatch = 100;

Block FromInput(const AnalogInput& input) {
    SignalModel model;
    model.a = input;
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = model.sampleA(std::int64_t(i));
    return block;
}

// The simulator's free-run input, a square wave with noise and slow edges, and the worst case
// for the crossings: an edge at every sample.
std::array<std::pair<QString, Block>, 3> Blocks() {
    AnalogInput square;
    square.wave = AnalogInput::Wave::Square;
    square.frequencyHz = 40;
    square.duty = 0.3;
    square.riseMs = 1.0;
    square.noise = 3;
    Block alternating{};
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 255 : 0;
    return {{{QStringLiteral("sine on input A"), FromInput(AnalogInput{})},
             {QStringLiteral("noisy square, 30 % duty"), FromInput(square)},
             {QStringLiteral("alternating 0/255"), alternating}}};
}

void BenchMeasure(const QString& name, const Block& block, int repetitions) {
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    double sink = 0;
    for (int i = 0; i < repetitions; ++i) {
        times.push_back(TimeOf([&] {
                            for (int j = 0; j < kBatch; ++j)
                                sink += Measure(block)[Item::Vpp].value.value_or(0);
                        }).count() /
                        kBatch);
    }
    const Spread spread = Summarise(times);
    const QString what = QStringLiteral("9. Measure, every item of one block, %1").arg(name);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread, 5) +
                QStringLiteral(" (checksum %1)").arg(sink));
    PrintResult(what,
                QStringLiteral("%1 µs (max %2)")
                    .arg(spread.median * 1000, 0, 'f', 2)
                    .arg(spread.max * 1000, 0, 'f', 2),
                QStringLiteral("< %1 µs").arg(kMeasureGoalMs * 1000),
                spread.median < kMeasureGoalMs);
}

// DrawGrid and DrawTrace into the plot's image, then what the window's paint does with the
// cursors shown: the image and the cursors over it, onto a surface of the widget's size.
void BenchDrawingWithCursors(const QString& name, const Block& block, qreal pixelRatio,
                             int repetitions) {
    ScopePlot plot(pixelRatio);
    QImage surface(plot.image().size(), QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(pixelRatio);
    const Cursors cursors;
    const Cursors::Id selected[] = {{Cursors::Kind::Time, 0}, {Cursors::Kind::Level, 0}};
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        times.push_back(TimeOf([&] {
                            plot.DrawGrid();
                            plot.DrawTrace(block);
                            QPainter painter(&surface);
                            painter.drawImage(0, 0, plot.image());
                            cursors.Draw(painter, selected);
                        }).count());
    }
    const Spread spread = Summarise(times);
    const QString what = QStringLiteral("10. DrawGrid + DrawTrace + paint with cursors, %1, pixel "
                                        "ratio %2")
                             .arg(name)
                             .arg(pixelRatio);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread));
    PrintResult(what, QStringLiteral("%1 ms (max %2)").arg(Ms(spread.median), Ms(spread.max)),
                QStringLiteral("< %1 ms").arg(kDrawingGoalMs), spread.median < kDrawingGoalMs);
}

} // namespace

int main(int argc, char* argv[]) {
    UseOffscreenByDefault();
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times the measurement of one block and the drawing of the plot with cursors."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(QStringLiteral("repetitions"),
                                         QStringLiteral("Timings of each (default 2000)."),
                                         QStringLiteral("n"), QStringLiteral("2000"));
    parser.addOption(repetitions);
    parser.process(application);
    const int count = std::max(1, parser.value(repetitions).toInt());

    for (const auto& [name, block] : Blocks())
        BenchMeasure(name, block, count);
    for (const qreal ratio : {1.0, 2.0})
        for (const auto& [name, block] : Blocks())
            BenchDrawingWithCursors(name, block, ratio, count);
    return 0;
}
