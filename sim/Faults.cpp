// Parsing the fault options.
#include "Faults.h"

#include <QRegularExpression>

bool Faults::add(const QString& text) {
    if (text == u"noise") {
        noise = true;
        return true;
    }
    if (text == u"short-block") {
        shortBlock = true;
        return true;
    }
    if (text == u"flood") {
        flood = true;
        return true;
    }
    if (text == u"interleave") {
        interleave = true;
        return true;
    }
    static const QRegularExpression counted(
        QStringLiteral("^(silent|hangup|ready)-after=([0-9]{1,6})$"));
    const auto match = counted.match(text);
    if (!match.hasMatch())
        return false;
    const int count = match.captured(2).toInt();
    if (match.capturedView(1) == u"silent")
        silentAfter = count;
    else if (match.capturedView(1) == u"ready")
        readyAfter = count;
    else
        hangupAfter = count;
    return true;
}
