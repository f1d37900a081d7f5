// bench_live: peak resident memory of the program's window running Auto against the simulator
// in a process of its own, with blocks fetched and drawn all the while.
#include "Acquisition.h"
#include "Measure.h"
#include "ScopeVarn.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace std::chrono_literals;

constexpr auto kSimulatorStart = 5s;
// A free-run block takes at least 100 ms to record, so a look every 20 ms does not miss one
// between two ticks.
constexpr auto kWatchInterval = 20ms;

} // namespace

int main(int argc, char* argv[]) {
    UseOffscreenByDefault();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the window with Auto against varn-scope-sim at 19200 bit/s in another process "
        "and reports this process's peak resident memory."));
    parser.addHelpOption();
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("How long to run (default 6)."),
                                     QStringLiteral("s"), QStringLiteral("6"));
    parser.addOption(seconds);
    parser.process(application);
    // Zero, a negative number or text that is not a number all end up as one second.
    const auto duration = std::chrono::seconds(std::max(1, parser.value(seconds).toInt()));
    const QString what = QStringLiteral("5. peak resident memory, window with a live curve");

    // The device lives in its own process so that only the program is measured.
    QTemporaryDir dir;
    if (!dir.isValid())
        return PrintFailure(what, QStringLiteral("no temporary folder"));
    const QString link = dir.filePath(QStringLiteral("com2"));
    QProcess simulator;
    simulator.start(
        QStringLiteral(VARN_SIM_EXECUTABLE),
        {QStringLiteral("--link"), link, QStringLiteral("--baud"), QStringLiteral("19200")});
    // The simulator's first output is taken as the sign that it is up; the window must not look
    // for the port earlier.
    if (!simulator.waitForReadyRead(int(std::chrono::milliseconds(kSimulatorStart).count())))
        return PrintFailure(what, QStringLiteral("varn-scope-sim did not start"));
    qputenv("VARN_COM2", link.toLocal8Bit());

    // Printed beside the result for comparison only; it is not subtracted from the peak.
    const long beforeWindow = CurrentResidentKiB();
    // Declared outside the block below because the window's callback writes to it and it is read
    // after the window is gone.
    QStringList messages;
    int blocks = 0;
    {
        // The block destroys the window before the simulator is stopped, so the device's end
        // cannot raise a message that would fail the run.
        TForm1 form([&messages](MessageKind, const QString& text) { messages << text; });
        form.show();
        form.Button1Click();
        // Each fetch replaces Samples, and each free-run block differs from the one before.
        SampleBlock shown = Samples;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (Samples != shown) {
                shown = Samples;
                ++blocks;
            }
        });
        watch.start(kWatchInterval);
        // The window's timers, its drawing and the watch above run only while this loop does, so
        // the duration counts from here.
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const long peak = PeakResidentKiB();
    simulator.terminate();
    simulator.waitForFinished();

    // Checked only after the simulator has been stopped, so a failed run does not leave it behind.
    // Any message counts as a failure, whatever its kind.
    if (!messages.isEmpty())
        return PrintFailure(what, messages.join(u", "));
    // Without a block no curve was drawn, and the peak would describe an idle window.
    if (blocks == 0)
        return PrintFailure(what, QStringLiteral("no block was fetched"));
    PrintDetail(QStringLiteral("live curve: %1 blocks fetched and drawn in %2 s; resident %3 KiB "
                               "before the window was built")
                    .arg(blocks)
                    .arg(duration.count())
                    .arg(beforeWindow));
    // No goal is set, so the row has no verdict. The figure is KiB over 1024: 51200 KiB prints as
    // 50.0 MiB.
    PrintResult(what,
                QStringLiteral("%1 MiB (%2 KiB)").arg(double(peak) / 1024, 0, 'f', 1).arg(peak),
                QStringLiteral("-"), std::nullopt);
    return 0;
}
