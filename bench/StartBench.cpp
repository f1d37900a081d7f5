// bench_start: how long after it is started the program's window appears on an X server,
// against a plain Qt window, both started afresh in turn on a virtual X server of their own;
// with --instructions, how many instructions each runs until it asks for its window's map.
#include "Measure.h"
#include "SimDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <optional>

#include <poll.h>

namespace {

using namespace std::chrono_literals;

constexpr double kStartGoal = 1.2;
// Against the plain window that holds the same controls and texts: as near Qt's floor as that.
constexpr double kControlsGoal = 1.1;
// Long enough for a loaded machine; a window that takes longer is a failure, not a figure.
constexpr auto kServerStart = 10s;
constexpr auto kMapTimeout = 10s;
constexpr auto kExitTimeout = 5s;
// Under valgrind a start takes some fifty times as long.
constexpr auto kCountedMapTimeout = 300s;
// Instruction counts hardly vary from start to start: a few suffice.
constexpr int kCountedRounds = 3;

// An X client that watches the screen's root window for windows being mapped.
class MapWatcher {
public:
    explicit MapWatcher(const QByteArray& display) {
        connection_ = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(connection_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        ok_ = true;
    }
    ~MapWatcher() { xcb_disconnect(connection_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return ok_; }

    // Drops the events so far, such as those of the window before.
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
            std::free(event);
    }

    // Waits for the next top-level window to be mapped; false when none was within `timeout`.
    bool awaitMap(std::chrono::milliseconds timeout) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(event);
                if (mapped)
                    return true;
            }
            const qint64 left = timeout.count() - waited.elapsed();
            if (left <= 0 || xcb_connection_has_error(connection_))
                return false;
            pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&ready, 1, int(left));
        }
    }

private:
    xcb_connection_t* connection_ = nullptr;
    bool ok_ = false;
};

// Starts `program` and times it until its window is mapped; then ends it. Nothing on failure.
std::optional<double> TimeToMap(MapWatcher& watcher, const QString& program,
                                const QStringList& arguments,
                                const QProcessEnvironment& environment) {
    watcher.drain();
    QProcess process;
    process.setProcessEnvironment(environment);
    // Qt's warnings, such as one about a missing runtime folder, would only clutter the figures.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    const bool mapped = watcher.awaitMap(kMapTimeout);
    const double millis = double(clock.nsecsElapsed()) / 1e6;
    process.kill();
    process.waitForFinished(int(std::chrono::milliseconds(kExitTimeout).count()));
    if (!mapped)
        return std::nullopt;
    return millis;
}

// Starts `program` under callgrind, which writes what it counted so far the moment the program
// calls xcb_map_window, before the request goes out; reads that count once the window is
// mapped, then ends the program. Nothing on failure. Load changes times, not this count.
std::optional<double> InstructionsToMap(MapWatcher& watcher, const QString& valgrind,
                                        const QString& program, const QStringList& arguments,
                                        const QProcessEnvironment& environment) {
    const QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    watcher.drain();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(
        valgrind,
        QStringList{QStringLiteral("--tool=callgrind"),
                    QStringLiteral("--callgrind-out-file=%1/counts.%p").arg(folder.path()),
                    QStringLiteral("--dump-before=xcb_map_window"), program} +
            arguments);
    const bool mapped = watcher.awaitMap(kCountedMapTimeout);
    process.kill();
    process.waitForFinished(int(std::chrono::milliseconds(kExitTimeout).count()));
    if (!mapped)
        return std::nullopt;
    // The first dump, "counts.PID.1", holds everything from the start to the map request.
    const QStringList dumps =
        QDir(folder.path()).entryList({QStringLiteral("counts.*.1")}, QDir::Files);
    if (dumps.size() != 1)
        return std::nullopt;
    QFile dump(folder.filePath(dumps.first()));
    if (!dump.open(QIODevice::ReadOnly))
        return std::nullopt;
    while (!dump.atEnd()) {
        const QByteArray line = dump.readLine().trimmed();
        if (line.startsWith("totals:")) {
            bool ok = false;
            const double count = line.mid(7).trimmed().toDouble(&ok);
            if (ok)
                return count;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times how long after its start the program's window is mapped on a virtual X server, "
        "against a plain Qt window of the same title and size."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(
        QStringLiteral("repetitions"),
        QStringLiteral("Starts per side (default 30, or %1 with --instructions).")
            .arg(kCountedRounds),
        QStringLiteral("n"), QStringLiteral("30"));
    parser.addOption(repetitions);
    const QCommandLineOption instructions(
        QStringLiteral("instructions"),
        QStringLiteral("Counts the instructions each side runs from its start until it asks for "
                       "its window to be mapped (valgrind's callgrind) instead of timing it."));
    parser.addOption(instructions);
    parser.process(application);
    const bool counting = parser.isSet(instructions);
    const int rounds =
        std::max(1, counting && !parser.isSet(repetitions) ? kCountedRounds
                                                           : parser.value(repetitions).toInt());
    const QString what =
        counting ? QStringLiteral("6. start-up: instructions to the map request, program / plain "
                                  "Qt window")
                 : QStringLiteral("6. start-up: window mapped, program / plain Qt window");
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (counting && valgrind.isEmpty())
        return PrintFailure(what, QStringLiteral("valgrind is not installed"));

    // -displayfd picks a free display and writes its number once the server takes clients.
    QProcess server;
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                  QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForReadyRead(int(std::chrono::milliseconds(kServerStart).count())))
        return PrintFailure(what, QStringLiteral("Xvfb did not start"));
    const QByteArray display = ':' + server.readLine().trimmed();
    const auto stopServer = qScopeGuard([&server] {
        server.terminate();
        server.waitForFinished();
    });
    MapWatcher watcher(display);
    if (!watcher.ok())
        return PrintFailure(what, QStringLiteral("cannot watch the X server"));

    // A device that answers, so that the program opens its port without a message.
    SimDevice::Options options;
    options.keepLog = false;
    SimDevice device(options);
    if (!device.start())
        return PrintFailure(what, device.errorString());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("VARN_COM2"), device.devicePath());

    struct Side {
        QString name;
        QString program;
        QStringList arguments;
        std::vector<double> times;
    };
    Side sides[] = {{QStringLiteral("program"), QStringLiteral(VARN_SCOPE_EXECUTABLE), {}, {}},
                    {QStringLiteral("plain window"), QStringLiteral(VARN_PLAIN_WINDOW), {}, {}},
                    {QStringLiteral("plain window, one text measured"),
                     QStringLiteral(VARN_PLAIN_WINDOW),
                     {QStringLiteral("--measure-text")},
                     {}},
                    {QStringLiteral("plain window with the same controls"),
                     QStringLiteral(VARN_PLAIN_WINDOW),
                     {QStringLiteral("--controls")},
                     {}}};
    constexpr int kSides = int(std::size(sides));
    // Taking turns, the order rotated every round; the first round warms the caches up.
    for (int round = 0; round <= rounds; ++round) {
        for (int turn = 0; turn < kSides; ++turn) {
            Side& side = sides[(round + turn) % kSides];
            const auto time = counting
                                  ? InstructionsToMap(watcher, valgrind, side.program,
                                                      side.arguments, environment)
                                  : TimeToMap(watcher, side.program, side.arguments, environment);
            if (!time)
                return PrintFailure(what,
                                    (counting ? QStringLiteral("no count to the %1's map request")
                                              : QStringLiteral("the %1's window did not appear"))
                                        .arg(side.name));
            if (round > 0)
                side.times.push_back(*time);
        }
    }
    // Times in ms, or counts in millions of instructions, whose ratios are reported only: the
    // goals are of what a user waits for.
    const QString unit = counting ? QStringLiteral("M") : QStringLiteral("ms");
    const QString measured = counting ? QStringLiteral("instructions to the map request")
                                      : QStringLiteral("window mapped");
    Spread spreads[kSides];
    for (int i = 0; i < kSides; ++i) {
        std::vector<double> figures = sides[i].times;
        if (counting)
            std::ranges::for_each(figures, [](double& count) { count /= 1e6; });
        spreads[i] = Summarise(figures);
        const QString spread = counting ? QStringLiteral("median %1 M (min %2, max %3, n %4)")
                                              .arg(Ms(spreads[i].median, 2), Ms(spreads[i].min, 2),
                                                   Ms(spreads[i].max, 2))
                                              .arg(spreads[i].count)
                                        : Describe(spreads[i], 1);
        PrintDetail(
            QStringLiteral("start to %1, %2: ")
                .arg(counting ? QStringLiteral("map request") : QStringLiteral("window mapped"),
                     sides[i].name) +
            spread);
    }
    const auto ratioText = [&](int a, int b) {
        return QStringLiteral("%1 (%2 %4 vs %3 %4)")
            .arg(Ratio(spreads[a].median / spreads[b].median), Ms(spreads[a].median, 1),
                 Ms(spreads[b].median, 1), unit);
    };
    const auto row = [&](const QString& against, int side, std::optional<double> most) {
        const double ratio = spreads[0].median / spreads[side].median;
        const bool goal = most && !counting;
        PrintResult(QStringLiteral("6. start-up: %1, program / %2").arg(measured, against),
                    ratioText(0, side),
                    goal ? QStringLiteral("<= %1").arg(*most, 0, 'f', 2) : QStringLiteral("-"),
                    goal ? std::optional<bool>(ratio <= *most) : std::nullopt);
    };
    row(QStringLiteral("plain Qt window"), 1, kStartGoal);
    // What is left once the font database, which the first text measured starts, is on both
    // sides.
    row(QStringLiteral("plain window measuring one text"), 2, std::nullopt);
    // The floor Qt sets for a window of these controls and texts.
    row(QStringLiteral("plain window with the same controls"), 3, kControlsGoal);
    return 0;
}
