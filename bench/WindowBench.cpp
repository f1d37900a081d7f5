// bench_window: the window thread's cost of an idle poll tick, of a fetching tick beside the
// library's fetch and a raw client's, and of drawing a block.
#include "Acquisition.h"
#include "Fetches.h"
#include "Measure.h"
#include "ScopePlot.h"
#include "ScopeVarn.h"
#include "SignalModel.h"
#include "SimDevice.h"
#include "Timer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr double kIdlePollGoal = 0.1;
constexpr double kDrawingGoal = 2.0;
// The window's tick is the library's fetch and then one drawing of the block.
constexpr double kWindowFetchGoal = 1.10;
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

// The window on the device VARN_COM2 names, shown and run until the start-up command's reply
// wait has run out; from then on ticked by hand, so that every tick is timed and none runs in
// between. None, with `error` set, when it had a message to show.
std::unique_ptr<TForm1> SettledWindow(QString& error) {
    QStringList messages;
    auto form = std::make_unique<TForm1>(
        [&messages](MessageKind, const QString& text) { messages << text; });
    if (!messages.isEmpty()) {
        error = messages.join(u", ");
        return nullptr;
    }
    form->show();
    RunEventLoop(kSettle);
    form->Timer3->setEnabled(false);
    return form;
}

// A simulated device without pacing and the window settled on it, which the device outlives.
struct WindowOnDevice {
    std::unique_ptr<SimDevice> device;
    std::unique_ptr<TForm1> window;
};

// None, with `error` set, when the device did not start or the window had a message to show.
std::optional<WindowOnDevice> StartWindowOnDevice(QString& error) {
    WindowOnDevice started;
    started.device = StartDevice(0, {}, error);
    if (!started.device)
        return std::nullopt;
    started.window = SettledWindow(error);
    if (!started.window)
        return std::nullopt;
    return started;
}

int BenchIdlePoll(int ticks) {
    const QString what = QStringLiteral("3. idle poll: one Timer3Timer tick");
    QString error;
    const auto started = StartWindowOnDevice(error);
    if (!started)
        return PrintFailure(what, error);
    TForm1& form = *started->window;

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

// The window's fetch, its tick timed as the window runs it (with the drawing), beside the
// library's poll alone and a raw client, in turns, the order rotated every round; the first
// round warms up and is not counted.
int BenchWindowFetch(int rounds) {
    const QString what =
        QStringLiteral("7. fetch in the window, no pacing: window tick / raw client");
    QString error;
    const auto started = StartWindowOnDevice(error);
    if (!started)
        return PrintFailure(what, error);
    const auto& device = started->device;
    TForm1& form = *started->window;
    const auto windowFetch = [&form] {
        // A free-run block of the simulator is never all zeros.
        Samples = {};
        return PolledFetch([&form] {
            form.Timer3Timer();
            return Samples == SampleBlock{} ? PollResult::Idle : PollResult::Fetched;
        });
    };
    const auto rawFetch = [&device] { return RawFetch(device->devicePath()); };
    const std::function<std::optional<Fetch>()> sides[] = {windowFetch, LibraryFetch, rawFetch};
    std::vector<double> times[3];
    std::vector<double> cpu[3];
    for (int round = 0; round <= rounds; ++round) {
        for (int turn = 0; turn < 3; ++turn) {
            const int side = (round + turn) % 3;
            const auto fetch = sides[side]();
            if (!fetch || !fetch->complete)
                return PrintFailure(what, QStringLiteral("a fetch did not complete"));
            if (round > 0) {
                times[side].push_back(fetch->millis);
                cpu[side].push_back(fetch->cpuMillis);
            }
        }
        // The plot's repaints, asked for by each draw.
        QCoreApplication::processEvents();
    }
    const QString names[] = {QStringLiteral("window tick"), QStringLiteral("library"),
                             QStringLiteral("raw client")};
    Spread spreads[3];
    Spread cpuSpreads[3];
    for (int side = 0; side < 3; ++side) {
        spreads[side] = Summarise(times[side]);
        cpuSpreads[side] = Summarise(cpu[side]);
        PrintDetail(QStringLiteral("fetch in the window's process, %1: ").arg(names[side]) +
                    Describe(spreads[side]) + QStringLiteral("; CPU ") +
                    Describe(cpuSpreads[side]));
    }
    const auto row = [&](const QString& rowWhat, int a, int b, std::optional<double> goal) {
        const double ratio = spreads[a].median / spreads[b].median;
        PrintResult(rowWhat,
                    QStringLiteral("%1 (%2 ms vs %3 ms)")
                        .arg(Ratio(ratio), Ms(spreads[a].median), Ms(spreads[b].median)),
                    goal ? QStringLiteral("<= %1").arg(*goal, 0, 'f', 2) : QStringLiteral("-"),
                    goal ? std::optional<bool>(ratio <= *goal) : std::nullopt);
    };
    row(what, 0, 2, kWindowFetchGoal);
    row(QStringLiteral("7. fetch in the window, no pacing: library / raw client"), 1, 2, {});
    const double cpuRatio = cpuSpreads[0].median / cpuSpreads[1].median;
    PrintResult(
        QStringLiteral("7. fetch in the window, no pacing: window tick / library, CPU time"),
        QStringLiteral("%1 (%2 ms vs %3 ms)")
            .arg(Ratio(cpuRatio), Ms(cpuSpreads[0].median), Ms(cpuSpreads[1].median)),
        QStringLiteral("-"), std::nullopt);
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
    const QCommandLineOption fetches(QStringLiteral("fetches"),
                                     QStringLiteral("Fetches per side in the window (default 30)."),
                                     QStringLiteral("n"), QStringLiteral("30"));
    parser.addOption(fetches);
    parser.process(application);
    const int count = std::max(1, parser.value(repetitions).toInt());
    const int fetchRounds = std::max(1, parser.value(fetches).toInt());

    int status = BenchIdlePoll(count);
    status |= BenchWindowFetch(fetchRounds);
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
