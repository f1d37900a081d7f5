// bench_capture: blocks per second at 19200 bit/s from varn-scope-capture, against the device's
// own limit (a raw termios host that arms, awaits the ready byte and fetches back to back), the
// window's Auto and varn-scope-server driven by pyvisa, taking turns on one simulator in a
// process of its own.
#include "Acquisition.h"
#include "Measure.h"
#include "RawClient.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

#include <sys/prctl.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSimulatorStart = 5s;
constexpr auto kReadyTimeout = 5s;
// The window is watched this often for a new block; a fetch blocks its loop meanwhile.
constexpr auto kWatchInterval = 2ms;
// The most a block may take on any side before the run counts as broken.
constexpr auto kBlockPatience = 5s;
// A free-run block is recorded in 500 sample periods of 0.2 ms.
constexpr double kRecordMillis = 100.0;
// The set-up block and the free-run command, and the ready byte.
constexpr int kArmCharacters = 17;
constexpr int kReadyCharacters = 1;
constexpr double kGoal = 0.95;

// Blocks per second from the moments the blocks were complete: the rate between the first and
// the last, so that nothing before the first block (start-up, the first arm) counts.
std::optional<double> Rate(const std::vector<double>& doneMillis) {
    if (doneMillis.size() < 2 || doneMillis.back() <= doneMillis.front())
        return std::nullopt;
    return 1000.0 * double(doneMillis.size() - 1) / (doneMillis.back() - doneMillis.front());
}

double Now() {
    return Millis(Clock::now().time_since_epoch()).count();
}

// What one side did against the simulator: when each block was complete, and the arms and
// fetches the simulator's log shows for it.
struct Run {
    std::vector<double> done;
    qsizetype arms = 0;
    qsizetype fetches = 0;
    QString error;
};

// The raw host: arm, ready byte, fetch, and again at once.
Run RawRun(const QString& device, int blocks) {
    Run run;
    RawClient client(device);
    if (!client.isOpen()) {
        run.error = QStringLiteral("the raw client cannot open ") + device;
        return run;
    }
    client.flush();
    for (int i = 0; i < blocks; ++i) {
        if (!client.armFreeRun() || !client.awaitReady(kReadyTimeout) || !client.fetch()) {
            run.error = QStringLiteral("the raw client's block did not arrive whole");
            return run;
        }
        run.done.push_back(Now());
    }
    return run;
}

// varn-scope-capture in free run, its blocks as JSON Lines with their fetch times.
Run CaptureRun(const QString& program, const QString& link, int blocks) {
    Run run;
    QProcess capture;
    capture.start(program,
                  {QStringLiteral("--port"), link, QStringLiteral("--count"),
                   QString::number(blocks), QStringLiteral("--format"), QStringLiteral("jsonl")});
    if (!capture.waitForFinished(
            int(std::chrono::milliseconds(kBlockPatience).count() * (blocks + 1))) ||
        capture.exitCode() != 0) {
        run.error = QStringLiteral("varn-scope-capture failed: ") +
                    QString::fromLocal8Bit(capture.readAllStandardError()).trimmed();
        return run;
    }
    while (capture.canReadLine()) {
        const QJsonObject block = QJsonDocument::fromJson(capture.readLine()).object();
        const QDateTime fetched =
            QDateTime::fromString(block[QStringLiteral("fetched")].toString(), Qt::ISODateWithMs);
        run.done.push_back(double(fetched.toMSecsSinceEpoch()));
    }
    if (int(run.done.size()) != blocks)
        run.error = QStringLiteral("varn-scope-capture wrote %1 blocks of %2")
                        .arg(run.done.size())
                        .arg(blocks);
    return run;
}

// varn-scope-server on the link, and pyvisa's :SING;*OPC?;:WAV:DATA? loop against it, the times
// its blocks had arrived whole as the client saw them.
Run ServerRun(const QString& program, const QString& link, int blocks) {
    Run run;
    QProcess server;
    server.setReadChannel(QProcess::StandardError);
    server.start(program, {QStringLiteral("--port"), link, QStringLiteral("--listen"),
                           QStringLiteral("127.0.0.1:0"), QStringLiteral("--quiet")});
    const QRegularExpression serving(QStringLiteral("serving on 127\\.0\\.0\\.1:(\\d+)"));
    QString said;
    QRegularExpressionMatch match;
    while (!(match = serving.match(said)).hasMatch() &&
           server.waitForReadyRead(int(std::chrono::milliseconds(kBlockPatience).count())))
        said += QString::fromLocal8Bit(server.readAllStandardError());
    if (!match.hasMatch()) {
        run.error = QStringLiteral("varn-scope-server did not start: ") + said.trimmed();
        return run;
    }
    QProcess client;
    client.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VARN_SERVER_LOOP), match.captured(1), QString::number(blocks)});
    const bool finished = client.waitForFinished(
        int(std::chrono::milliseconds(kBlockPatience).count() * (blocks + 1)));
    server.terminate();
    server.waitForFinished();
    if (!finished || client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
        run.error = QStringLiteral("the pyvisa client failed (python3-pyvisa-py installed?): ") +
                    QString::fromLocal8Bit(client.readAllStandardError()).trimmed();
        return run;
    }
    while (client.canReadLine())
        run.done.push_back(client.readLine().trimmed().toDouble());
    if (int(run.done.size()) != blocks)
        run.error = QStringLiteral("pyvisa took %1 blocks of %2").arg(run.done.size()).arg(blocks);
    return run;
}

// The window with Auto pressed, until it has fetched `blocks` blocks.
Run WindowRun(int blocks) {
    Run run;
    QStringList messages;
    {
        TForm1 form([&messages](MessageKind, const QString& text) { messages << text; });
        form.show();
        form.Button1Click();
        // Each fetch replaces Samples, and each free-run block differs from the one before.
        SampleBlock shown = Samples;
        QEventLoop loop;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (Samples == shown)
                return;
            shown = Samples;
            run.done.push_back(Now());
            if (int(run.done.size()) == blocks)
                loop.quit();
        });
        watch.start(kWatchInterval);
        QTimer::singleShot(kBlockPatience * (blocks + 1), &loop, &QEventLoop::quit);
        loop.exec();
        form.Button2Click();
    }
    // The window never closes its port; the next side needs it.
    CLOSECOM();
    if (!messages.isEmpty())
        run.error = messages.join(u", ");
    else if (int(run.done.size()) != blocks)
        run.error =
            QStringLiteral("the window fetched %1 blocks of %2").arg(run.done.size()).arg(blocks);
    return run;
}

// Arms (the set-up block's 112) and fetch commands in the simulator's log from `from` on.
void CountExchanges(const QString& log, qint64& from, Run& run) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from))
        return;
    const QByteArray text = file.readAll();
    from += text.size();
    run.arms += text.count("rx 112\n");
    run.fetches += text.count("rx 114\n");
}

struct Side {
    QString name;
    std::function<Run()> run;
    std::vector<double> rates;
    qsizetype arms = 0;
    qsizetype fetches = 0;
};

} // namespace

int main(int argc, char* argv[]) {
    UseOffscreenByDefault();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Blocks per second at 19200 bit/s: varn-scope-capture, a raw termios host (the "
        "device's limit) and the window's Auto, taking turns on varn-scope-sim."));
    parser.addHelpOption();
    const QCommandLineOption blocksOption(QStringLiteral("blocks"),
                                          QStringLiteral("Blocks per turn (default 10)."),
                                          QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
                                          QStringLiteral("Turns of each side (default 3)."),
                                          QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption fineTimers(
        QStringLiteral("fine-timers"),
        QStringLiteral("Give the simulator a timer slack of 1 ns instead of the default 50 us."));
    parser.addOptions({blocksOption, roundsOption, fineTimers});
    parser.process(application);
    const int blocks = std::max(2, parser.value(blocksOption).toInt());
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    const QString what = QStringLiteral("8. capture at 19200 bit/s: blocks/s, capture / device's "
                                        "limit (raw host)");
    // The simulator inherits the slack of the thread that starts it.
    if (parser.isSet(fineTimers))
        ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    QTemporaryDir dir;
    if (!dir.isValid())
        return PrintFailure(what, QStringLiteral("no temporary folder"));
    const QString link = dir.filePath(QStringLiteral("com2"));
    const QString log = dir.filePath(QStringLiteral("bytes.log"));
    QProcess simulator;
    simulator.start(QStringLiteral(VARN_SIM_EXECUTABLE),
                    {QStringLiteral("--link"), link, QStringLiteral("--log"), log,
                     QStringLiteral("--baud"), QString::number(kBaud)});
    if (!simulator.waitForReadyRead(int(std::chrono::milliseconds(kSimulatorStart).count())))
        return PrintFailure(what, QStringLiteral("varn-scope-sim did not start"));
    qputenv("VARN_COM2", link.toLocal8Bit());
    const QString device = QFileInfo(link).symLinkTarget();

    std::vector<Side> sides{
        {QStringLiteral("raw host"), [&] { return RawRun(device, blocks); }, {}, 0, 0},
        {QStringLiteral("varn-scope-capture"),
         [&] { return CaptureRun(QStringLiteral(VARN_CAPTURE_EXECUTABLE), link, blocks); },
         {},
         0,
         0},
        {QStringLiteral("window, Auto"), [&] { return WindowRun(blocks); }, {}, 0, 0},
        {QStringLiteral("varn-scope-server, pyvisa"),
         [&] { return ServerRun(QStringLiteral(VARN_SERVER_EXECUTABLE), link, blocks); },
         {},
         0,
         0},
    };
    qint64 logRead = 0;
    QString failure;
    for (int round = 0; round < rounds && failure.isEmpty(); ++round) {
        // Each side goes first once in a while, so none always runs on a warmer machine.
        for (std::size_t turn = 0; turn < sides.size() && failure.isEmpty(); ++turn) {
            Side& side = sides[(turn + std::size_t(round)) % sides.size()];
            Run before;
            CountExchanges(log, logRead, before); // what came before
            Run run = side.run();
            // The simulator logs the last bytes a moment after the host sent them.
            QTest::qWait(200);
            CountExchanges(log, logRead, run);
            const auto rate = Rate(run.done);
            if (!run.error.isEmpty() || !rate)
                failure = side.name + QStringLiteral(": ") +
                          (run.error.isEmpty() ? QStringLiteral("no rate") : run.error);
            else
                side.rates.push_back(*rate);
            side.arms += run.arms;
            side.fetches += run.fetches;
        }
    }
    simulator.terminate();
    simulator.waitForFinished();
    if (!failure.isEmpty())
        return PrintFailure(what, failure);

    const double wireMillis =
        kRecordMillis +
        1000.0 * (kArmCharacters + kReadyCharacters + kFetchCharacters) * kBitsPerCharacter / kBaud;
    const double computed = 1000.0 / wireMillis;
    std::vector<double> medians;
    for (const Side& side : sides) {
        const Spread spread = Summarise(side.rates);
        medians.push_back(spread.median);
        PrintDetail(QStringLiteral("%1: median %2 blocks/s (min %3, max %4, %5 turns of %6 "
                                   "blocks); %7 arms and %8 fetches in the log")
                        .arg(side.name)
                        .arg(spread.median, 0, 'f', 3)
                        .arg(spread.min, 0, 'f', 3)
                        .arg(spread.max, 0, 'f', 3)
                        .arg(spread.count)
                        .arg(blocks)
                        .arg(side.arms)
                        .arg(side.fetches));
    }
    PrintDetail(QStringLiteral("computed at the wire: %1 ms recording + %2 characters (arm %3, "
                               "ready byte %4, fetch %5) x %6 bits / %7 bit/s = %8 ms a block, "
                               "%9 blocks/s")
                    .arg(kRecordMillis)
                    .arg(kArmCharacters + kReadyCharacters + kFetchCharacters)
                    .arg(kArmCharacters)
                    .arg(kReadyCharacters)
                    .arg(kFetchCharacters)
                    .arg(kBitsPerCharacter)
                    .arg(kBaud)
                    .arg(wireMillis, 0, 'f', 1)
                    .arg(computed, 0, 'f', 3));
    const double raw = medians[0];
    const double capture = medians[1];
    const double window = medians[2];
    const double server = medians[3];
    const auto perBlock = [](const Side& side) {
        return side.fetches > 0 ? double(side.arms) / double(side.fetches) : 0.0;
    };
    // A row of one rate over another, with the arms per block of a side that may arm more
    // than once a block; checked against `goal` where there is one.
    const auto ratioRow = [&perBlock](const QString& row, double over, double under,
                                      const Side* arming, std::optional<double> goal) {
        QString figure = QStringLiteral("%1 (%2 vs %3 blocks/s")
                             .arg(Ratio(over / under))
                             .arg(over, 0, 'f', 3)
                             .arg(under, 0, 'f', 3);
        if (arming)
            figure += QStringLiteral(", %1 arms per block").arg(perBlock(*arming), 0, 'f', 2);
        PrintResult(row, figure + u')',
                    goal ? QStringLiteral(">= %1").arg(*goal, 0, 'f', 2) : QStringLiteral("-"),
                    goal ? std::optional<bool>(over / under >= *goal) : std::nullopt);
    };
    ratioRow(what, capture, raw, nullptr, kGoal);
    ratioRow(QStringLiteral("8. capture at 19200 bit/s: capture / computed wire limit"), capture,
             computed, nullptr, std::nullopt);
    ratioRow(QStringLiteral("8. capture at 19200 bit/s: window's Auto / device's limit"), window,
             raw, &sides[2], std::nullopt);
    ratioRow(QStringLiteral("8. server at 19200 bit/s: pyvisa :SING;*OPC?;:WAV:DATA? / capture"),
             server, capture, &sides[3], kGoal);
    return 0;
}
