// bench_picture: the plot of one block written as a PNG, as -f png and Save plot as… write it.
#include "DeviceFacts.h"
#include "Measure.h"
#include "PlotPicture.h"
#include "SignalModel.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <array>
#include <cstdint>

namespace {

using Block = std::array<std::uint8_t, device::kSamplesPerBlock>;

// A capture of a few thousand blocks to pictures spends its time here, not in the fetch.
constexpr double kPngGoalMs = 2.0;

Block SimulatorInput() {
    SignalModel model;
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = model.sampleA(std::int64_t(i));
    return block;
}

void BenchPng(const Block& block, qreal scale, int repetitions) {
    std::vector<double> times;
    times.reserve(std::size_t(repetitions));
    qsizetype bytes = 0;
    for (int i = 0; i < repetitions; ++i)
        times.push_back(TimeOf([&] { bytes = PlotPng({block, {}}, scale).size(); }).count());
    const Spread spread = Summarise(times);
    const QString what = QStringLiteral("13. The plot of a block as a PNG, scale %1").arg(scale);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread) +
                QStringLiteral(", %1 bytes").arg(bytes));
    PrintResult(what, QStringLiteral("%1 ms (max %2)").arg(Ms(spread.median), Ms(spread.max)),
                scale == 1 ? QStringLiteral("< %1 ms").arg(kPngGoalMs) : QString(),
                scale == 1 ? std::optional<bool>(spread.median < kPngGoalMs) : std::nullopt);
}

} // namespace

int main(int argc, char* argv[]) {
    UseOffscreenByDefault();
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times the plot of a block written as a PNG."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(QStringLiteral("repetitions"),
                                         QStringLiteral("Timings of each (default 500)."),
                                         QStringLiteral("n"), QStringLiteral("500"));
    parser.addOption(repetitions);
    parser.process(application);
    const int count = std::max(1, parser.value(repetitions).toInt());
    const Block block = SimulatorInput();
    for (const qreal scale : {1.0, 2.0})
        BenchPng(block, scale, count);
    return 0;
}
