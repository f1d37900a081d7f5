// INI key files, read line by line.
#include "KeyFile.h"

#include <QByteArrayView>

std::variant<std::vector<KeyFileLine>, KeyFileFault> ParseKeyFile(const QByteArray& text) {
    std::vector<KeyFileLine> lines;
    QString group;
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    for (int number = 1; !rest.isEmpty(); ++number) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArrayView raw = end < 0 ? rest : rest.first(end);
        rest = end < 0 ? QByteArrayView() : rest.sliced(end + 1);
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return KeyFileFault{number, KeyFileFault::Kind::UnclosedGroup};
            group = line.mid(1, line.size() - 2);
            lines.push_back({number, true, group, {}, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return KeyFileFault{number, KeyFileFault::Kind::NotAKey};
        lines.push_back(
            {number, false, group, line.left(equals).trimmed(), line.mid(equals + 1).trimmed()});
    }
    return lines;
}
