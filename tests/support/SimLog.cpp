// The simulator's byte log, read back by the tests of the programs that drive it.
#include "SimLog.h"

#include "DeviceProtocol.h"

#include <QFile>

#include <optional>

namespace {

constexpr int kSampleCount = 501;
constexpr int kReplyLength = kHeaderBytes + kSampleCount + kTrailerBytes;

} // namespace

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> LogLines(const QString& log) {
    QList<QByteArray> lines = Contents(log).split('\n');
    lines.removeLast(); // unfinished, or empty after the last line end
    return lines;
}

QList<QByteArray> FetchedBlocks(const QString& log) {
    QList<QByteArray> blocks;
    std::optional<QByteArray> reply;
    for (const QByteArray& line : LogLines(log)) {
        const QList<QByteArray> words = line.split(' ');
        if (line == "rx 114")
            reply = QByteArray();
        else if (reply && words[0] == "tx")
            reply->append(char(words[1].toInt()));
        else if (reply && words[0] == "rx" && words[1] == "0") {
            if (reply->size() == kReplyLength)
                blocks << reply->mid(kHeaderBytes, kSampleCount);
            reply.reset();
        }
    }
    return blocks;
}

qsizetype FetchUnderWay(const QString& log) {
    const QList<QByteArray> lines = LogLines(log);
    const qsizetype fetch = lines.lastIndexOf("rx 114");
    if (fetch < 0)
        return 0;
    for (qsizetype i = fetch + 1; i < lines.size(); ++i)
        if (lines[i].startsWith("rx 0"))
            return 0;
    return lines.size() - fetch;
}
