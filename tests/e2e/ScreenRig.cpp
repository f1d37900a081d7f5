// What the end-to-end tests of the real program share.
#include "ScreenRig.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QTest>

std::chrono::milliseconds Patience(std::chrono::milliseconds wait) {
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("VARN_TEST_PATIENCE", &ok);
    return ok && factor > 1 ? wait * factor : wait;
}

bool Await(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(kPatience);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(int(kPollInterval.count()));
    }
    return true;
}

QString ReadLine(QProcess& process) {
    const QDeadlineTimer deadline(kPatience);
    process.waitForStarted(int(kPatience.count()));
    while (!process.canReadLine() && process.state() == QProcess::Running && !deadline.hasExpired())
        process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

QString StartScreenServer(QProcess& server) {
    // -displayfd picks a free display and writes its number once the server takes clients.
    // -noreset: by default the server resets when its last client leaves, and refuses a client
    // that connects meanwhile, as the program may while a test's xdotool poll has just left.
    server.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                  QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                  QStringLiteral("-dpi"), QStringLiteral("96"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp")});
    const QString display = ReadLine(server);
    return display.isEmpty() ? display : u':' + display;
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::optional<QByteArray> LastFetchedSamples(const QByteArray& log) {
    QList<QByteArray> lines = log.split('\n');
    lines.removeLast(); // unfinished, or empty after the last line end
    const qsizetype fetch = lines.lastIndexOf("rx 114");
    if (fetch < 0)
        return std::nullopt;
    QByteArray reply;
    for (qsizetype i = fetch + 1; i < lines.size(); ++i) {
        const QList<QByteArray> words = lines[i].split(' ');
        if (words[0] == "tx")
            reply.append(char(words[1].toInt()));
        else if (lines[i] == "rx 0" && reply.size() == kReplyLength)
            return reply.mid(kReplyHeader, kSampleCount);
    }
    return std::nullopt;
}

QByteArray SampleFile(const QByteArray& samples) {
    QByteArray text;
    for (const char sample : samples)
        text += QByteArray::number(quint8(sample)) + "\r\n";
    return text;
}

namespace {

bool IsBlack(const QImage& image, int x, int y) {
    return (image.pixel(x, y) & 0xffffff) == 0;
}

} // namespace

int BlackPixels(const QImage& image, const QRect& area) {
    if (!image.rect().contains(area))
        return 0;
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += IsBlack(image, x, y) ? 1 : 0;
    return count;
}

bool ShowsEmptyGrid(const QImage& plot) {
    return plot.size() == kPlot.size() && IsBlack(plot, 30, 0) && IsBlack(plot, 530, 256) &&
           BlackPixels(plot, kFrameInside) == 0;
}

// Each sample i lies at (31 + i, 256 - value) on the curve; the last drawn one, 499, only
// ends a line, and a line's end point stays undrawn.
bool ShowsCurve(const QImage& plot, const QByteArray& samples) {
    if (plot.size() != kPlot.size())
        return false;
    for (int i = 0; i < 499; ++i)
        if (!IsBlack(plot, 31 + i, 256 - quint8(samples[i])))
            return false;
    return true;
}

QString AwaitCurve(const std::function<QImage()>& grab, const QByteArray& samples) {
    QImage drawn;
    if (Await([&] { return ShowsCurve(drawn = grab(), samples); }) &&
        BlackPixels(drawn, kFrameInside) >= 499)
        return {};
    return QStringLiteral("the plot does not show the fetched block; %1 black pixels inside the "
                          "frame")
        .arg(BlackPixels(drawn, kFrameInside));
}

Child::~Child() {
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(int(kPatience.count()))) {
        kill();
        waitForFinished(int(kPatience.count()));
    }
}
