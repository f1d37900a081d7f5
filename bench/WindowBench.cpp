// bench_window: the window thread's cost of an idle poll tick, and of drawing a block.
#include "Acquisition.h"
#include "Measure.h"
#include "ScopePlot.h"
#include "ScopeVarn.h"
#include "SignalModel.h"
#include "SimDevice.h"
#include "Timer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QTimer>

#include <memory>

namespace {

using namespace std::chrono_literals;

constexpr double kIdlePollGoal = 0.1;
constexpr double kDrawingGoal = 2.0;
// A slow case is drawn fewer times rather than holding up the run.
constexpr auto kDrawingBudget = 3s;
constexpr int kMinimumDraws = 20;
// Long enough for the start-up command's reply wait to run out and a few poll ticks to pass.
constexpr auto kSettle = 300ms;

void RunEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

int BenchIdlePoll(int ticks) {
    const QString what = QStringLiteral("3. idle poll: one Timer3Timer tick");
    SimDevice::Options options;
    options.keepLog = false;
    SimDevice device(options);
    if (!device.start())
        return PrintFailure(what, device.errorString());
    qputenv("VARN_COM2", device.devicePath().toLocal8Bit());

    QStringList messages;
    TForm1 form([&messages](MessageKind, const QString& text) { messages << text; });
    if (!messages.isEmpty())
        return PrintFailure(what, messages.join(u", "));
    form.show();
    RunEventLoop(kSettle);
    // Ticked by hand from here on, so that every tick is timed and none runs in between.
    form.Timer3->setEnabled(false);

    std::vector<double> times;
    times.reserve(std::size_t(ticks));
    for (int i = 0; i < ticks; ++i)
        times.push_back(TimeOf([&form] { form.Timer3Timer(); }).count());
    const Spread spread = Summarise(times);
    PrintDetail(QStringLiteral("idle poll, port open, device quiet: ") + Describe(spread, 4));
    PrintResult(what,
                QStringLiteral("%1 ms (p99 %2, max %3)")
                    .arg(Ms(spread.median, 4), Ms(spread.p99, 4), Ms(spread.max, 4)),
                QStringLiteral("< %1 ms").arg(kIdlePollGoal), spread.median < kIdlePollGoal);
    return 0;
}

SampleBlock InputA() {
    const SignalModel model;
    SampleBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = model.sampleA(std::int64_t(i));
    return block;
}

// Every segment of the curve spans the full height.
SampleBlock Alternating() {
    SampleBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = i % 2 ? 255 : 0;
    return block;
}

void BenchDrawing(const QString& curve, const SampleBlock& block, qreal pixelRatio, int draws) {
    ScopePlot plot(pixelRatio);
    std::vector<double> times;
    times.reserve(std::size_t(draws));
    const auto budgetEnd = std::chrono::steady_clock::now() + kDrawingBudget;
    for (int i = 0; i < draws; ++i) {
        if (i >= kMinimumDraws && std::chrono::steady_clock::now() > budgetEnd)
            break;
        times.push_back(TimeOf([&] {
                            plot.DrawGrid();
                            plot.DrawTrace(block);
                        }).count());
    }
    const Spread spread = Summarise(times);
    const QString what =
        QStringLiteral("5. DrawGrid + DrawTrace, %1, pixel ratio %2").arg(curve).arg(pixelRatio);
    PrintDetail(what + QStringLiteral(": ") + Describe(spread));
    PrintResult(what, QStringLiteral("%1 ms (max %2)").arg(Ms(spread.median), Ms(spread.max)),
                QStringLiteral("< %1 ms").arg(kDrawingGoal), spread.median < kDrawingGoal);
}

} // namespace

int main(int argc, char* argv[]) {
    UseOffscreenByDefault();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Times one idle poll tick of the window and the drawing of a block."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(QStringLiteral("repetitions"),
                                         QStringLiteral("Ticks and draws to time (default 2000)."),
                                         QStringLiteral("n"), QStringLiteral("2000"));
    parser.addOption(repetitions);
    parser.process(application);
    const int count = std::max(1, parser.value(repetitions).toInt());

    const int status = BenchIdlePoll(count);
    BenchDrawing(QStringLiteral("sine on input A"), InputA(), 1.0, count);
    BenchDrawing(QStringLiteral("alternating 0/255"), Alternating(), 1.0, count);
    // What a high-density screen draws: four image pixels per plot pixel.
    BenchDrawing(QStringLiteral("sine on input A"), InputA(), 2.0, count);
    BenchDrawing(QStringLiteral("alternating 0/255"), Alternating(), 2.0, count);
    // A fractional ratio (175 %), where every plot pixel is one or two image pixels wide.
    BenchDrawing(QStringLiteral("sine on input A"), InputA(), 1.75, count);
    BenchDrawing(QStringLiteral("alternating 0/255"), Alternating(), 1.75, count);
    return status;
}
