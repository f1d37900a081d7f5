// bench_measure: measuring one block (its levels and times, then its spectrum and the figures
// read from it), adding a block to an average, and drawing the plot with the cursors shown as
// the window paints it.
#include "BlockAverage.h"
#include "Cursors.h"
#include "DeviceFacts.h"
#include "Measure.h"
#include "Measurements.h"
#include "ScopePlot.h"
#include "SignalModel.h"
#include "Spectrum.h"
#include "SpectrumPicture.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <array>
#include <cstdint>

namespace {

using Block = std::array<std::uint8_t, device::kSamplesPerBlock>;

constexpr double kMeasureGoalMs = 0.020;
constexpr double kSpectrumGoalMs = 0.050;
// Beside a fetch of 517 round trips (a quarter of a second and more), nothing a user notices.
constexpr double kAverageGoalMs = 0.010;
constexpr double kDrawingGoalMs = 2.0;
// What the spectrum window does for each block: its scene built and painted.
constexpr double kSpectrumDrawingGoalMs = 2.0;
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
        alternating[i] = i % 2 ? device::kTopCode : 0;
    return {{{QStringLiteral("sine on input A"), FromInput(AnalogInput{})},
             {QStringLiteral("noisy square, 30 % duty"), FromInput(square)},
             {QStringLiteral("alternating 0/255"), alternating}}};
}

// Times `measure` in batches and prints its row against `goalMs`; it returns a number to sum,
// so that nothing measured is optimised away.
template <typename Measuring>
void BenchBatched(const QString& what, double goalMs, int repetitions, Measuring measure) {
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    double sink = 0;
    for (int i = 0; i < repetitions; ++i) {
        times.push_back(TimeOf([&] {
                            for (int j = 0; j < kBatch; ++j)
                                sink += measure();
                        }).count() /
                        kBatch);
    }
    const Spread spread = Summarise(times);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread, 5) +
                QStringLiteral(" (checksum %1)").arg(sink));
    PrintResult(what,
                QStringLiteral("%1 µs (max %2)")
                    .arg(spread.median * 1000, 0, 'f', 2)
                    .arg(spread.max * 1000, 0, 'f', 2),
                QStringLiteral("< %1 µs").arg(goalMs * 1000), spread.median < goalMs);
}

void BenchMeasure(const QString& name, const Block& block, int repetitions) {
    MeasureOptions levelsAndTimes;
    levelsAndTimes.spectrum = false;
    BenchBatched(QStringLiteral("9. Measure, the levels and times of one block, %1").arg(name),
                 kMeasureGoalMs, repetitions,
                 [&] { return Measure(block, levelsAndTimes)[Item::Vpp].value.value_or(0); });
}

void BenchSpectrum(const QString& name, const Block& block, int repetitions) {
    const AveragedBlock codes = Widened(block);
    BenchBatched(QStringLiteral("11. Spectrum and its figures of one block, %1").arg(name),
                 kSpectrumGoalMs, repetitions, [&] {
                     const Spectrum spectrum = ComputeSpectrum(codes);
                     return spectrum.power[1] + MeasureSpectrum(codes).snrDb.value.value_or(0);
                 });
}

void BenchAverage(const Block& block, int repetitions) {
    BlockAverage average(kMostAveraged);
    BenchBatched(QStringLiteral("12. A block added to an average of %1, and the average taken")
                     .arg(kMostAveraged),
                 kAverageGoalMs, repetitions, [&] {
                     average.Add(block);
                     return average.average()[0];
                 });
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

// The spectrum window's work for a block once its spectrum is taken: the scene of the grid,
// the 251 bins, the tones and the cursor built, and painted onto a surface of its size.
void BenchSpectrumDrawing(const QString& name, const Block& block, qreal pixelRatio,
                          int repetitions) {
    const AveragedBlock codes = Widened(block);
    const Spectrum spectrum = ComputeSpectrum(codes);
    const std::vector<double> levels = spectrum.levels();
    SpectrumContent content;
    content.dbv = levels;
    content.binHz = spectrum.binHz;
    for (const SpectrumTone& tone : MeasureSpectrum(codes).tones)
        content.markers.push_back({tone.harmonic, tone.hz, tone.dbv});
    content.cursor = 50;
    content.caption = QStringLiteral("Hann window");
    QImage surface(QSize(spectrum_picture::kWidth, spectrum_picture::kHeight) * pixelRatio,
                   QImage::Format_ARGB32_Premultiplied);
    surface.setDevicePixelRatio(pixelRatio);
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    for (int i = 0; i < repetitions; ++i) {
        times.push_back(TimeOf([&] {
                            const SpectrumScene scene = BuildSpectrumScene(content);
                            QPainter painter(&surface);
                            PaintSpectrum(painter, scene);
                        }).count());
    }
    const Spread spread = Summarise(times);
    const QString what = QStringLiteral("14. The spectrum window drawn, %1, pixel ratio %2")
                             .arg(name)
                             .arg(pixelRatio);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread));
    PrintResult(what, QStringLiteral("%1 ms (max %2)").arg(Ms(spread.median), Ms(spread.max)),
                QStringLiteral("< %1 ms").arg(kSpectrumDrawingGoalMs),
                spread.median < kSpectrumDrawingGoalMs);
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
    for (const auto& [name, block] : Blocks())
        BenchSpectrum(name, block, count);
    BenchAverage(Blocks()[1].second, count);
    for (const qreal ratio : {1.0, 2.0})
        for (const auto& [name, block] : Blocks())
            BenchDrawingWithCursors(name, block, ratio, count);
    for (const qreal ratio : {1.0, 2.0})
        for (const auto& [name, block] : Blocks())
            BenchSpectrumDrawing(name, block, ratio, count);
    return 0;
}
