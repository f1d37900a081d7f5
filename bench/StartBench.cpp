// bench_start: how long after it is started the program's window appears on an X server,
// against a plain Qt window, both started afresh in turn on a virtual X server of their own.
#include "Measure.h"
#include "SimDevice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>

#include <xcb/xcb.h>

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Times how long after its start the program's window is mapped on a virtual X server, "
        "against a plain Qt window of the same title and size."));
    parser.addHelpOption();
    const QCommandLineOption repetitions(QStringLiteral("repetitions"),
                                         QStringLiteral("Starts per side (default 30)."),
                                         QStringLiteral("n"), QStringLiteral("30"));
    parser.addOption(repetitions);
    parser.process(application);
    const int rounds = std::max(1, parser.value(repetitions).toInt());
    const QString what = QStringLiteral("6. start-up: window mapped, program / plain Qt window");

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
            const auto time = TimeToMap(watcher, side.program, side.arguments, environment);
            if (!time)
                return PrintFailure(
                    what, QStringLiteral("the %1's window did not appear").arg(side.name));
            if (round > 0)
                side.times.push_back(*time);
        }
    }
    Spread spreads[kSides];
    for (int i = 0; i < kSides; ++i) {
        spreads[i] = Summarise(sides[i].times);
        PrintDetail(QStringLiteral("start to window mapped, %1: ").arg(sides[i].name) +
                    Describe(spreads[i], 1));
    }
    const auto ratioText = [&](int a, int b) {
        return QStringLiteral("%1 (%2 ms vs %3 ms)")
            .arg(Ratio(spreads[a].median / spreads[b].median), Ms(spreads[a].median, 1),
                 Ms(spreads[b].median, 1));
    };
    const double ratio = spreads[0].median / spreads[1].median;
    PrintResult(what, ratioText(0, 1), QStringLiteral("<= %1").arg(kStartGoal, 0, 'f', 2),
                ratio <= kStartGoal);
    // What is left once the font database, which the first text measured starts, is on both
    // sides.
    PrintResult(QStringLiteral("6. start-up: window mapped, program / plain window measuring one "
                               "text"),
                ratioText(0, 2), QStringLiteral("-"), std::nullopt);
    // The floor Qt sets for a window of these controls and texts.
    PrintResult(QStringLiteral("6. start-up: window mapped, program / plain window with the same "
                               "controls"),
                ratioText(0, 3), QStringLiteral("<= %1").arg(kControlsGoal, 0, 'f', 2),
                spreads[0].median / spreads[3].median <= kControlsGoal);
    return 0;
}
