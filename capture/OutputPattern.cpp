// Output names for the blocks, from a printf-like pattern.
#include "OutputPattern.h"

#include <QDir>

#include <algorithm>

namespace {

constexpr int kWidestNumber = 9;

} // namespace

std::optional<OutputPattern> OutputPattern::parse(const QString& text, QString& error) {
    OutputPattern pattern;
    pattern.text_ = text;
    // The names of this process's standard output are that stream, written in place: never a
    // file made beside it, and never refused as one that exists.
    if (text == u"-" || text == u"/dev/stdout" || text == u"/dev/fd/1" ||
        text == u"/proc/self/fd/1")
        return pattern;
    pattern.standardOutput_ = false;
    if (text.isEmpty()) {
        error = QStringLiteral("the output file name is empty");
        return std::nullopt;
    }
    QString* part = &pattern.prefix_;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') {
            part->append(text[i]);
            continue;
        }
        qsizetype j = i + 1;
        if (j < text.size() && text[j] == u'%') {
            part->append(u'%');
            i = j;
            continue;
        }
        const bool zero = j < text.size() && text[j] == u'0';
        if (zero)
            ++j;
        int width = 0;
        while (j < text.size() && text[j].isDigit() && width <= kWidestNumber)
            width = width * 10 + text[j++].digitValue();
        if (j >= text.size() || text[j] != u'd' || width > kWidestNumber) {
            error =
                u'\'' + text + QStringLiteral("' has a % that is neither %d (as in %04d) nor %%");
            return std::nullopt;
        }
        if (pattern.numbered_) {
            error = u'\'' + text + QStringLiteral("' has more than one %d");
            return std::nullopt;
        }
        pattern.numbered_ = true;
        pattern.zeroPadded_ = zero;
        pattern.width_ = width;
        part = &pattern.suffix_;
        i = j;
    }
    if (pattern.numbered_ &&
        (pattern.suffix_.contains(u'/') || pattern.suffix_.contains(QDir::separator()))) {
        error = u'\'' + text + QStringLiteral("' numbers a folder; %d goes in the file's name");
        return std::nullopt;
    }
    return pattern;
}

QString OutputPattern::folder() const {
    const qsizetype slash =
        std::max(prefix_.lastIndexOf(u'/'), prefix_.lastIndexOf(QDir::separator()));
    return slash < 0 ? QString() : prefix_.left(slash + 1);
}

std::optional<int> OutputPattern::numberOf(const QString& name) const {
    if (!numbered_)
        return std::nullopt;
    const QString lead = prefix_.mid(folder().size());
    if (name.size() <= lead.size() + suffix_.size() || !name.startsWith(lead) ||
        !name.endsWith(suffix_))
        return std::nullopt;
    bool ok = false;
    const int number =
        name.mid(lead.size(), name.size() - lead.size() - suffix_.size()).trimmed().toInt(&ok);
    if (!ok || number < 1 || lead + fileName(number).mid(prefix_.size()) != name)
        return std::nullopt;
    return number;
}

QString OutputPattern::fileName(int number) const {
    if (!numbered_)
        return prefix_;
    return prefix_ +
           QStringLiteral("%1").arg(number, width_, 10, QChar(zeroPadded_ ? u'0' : u' ')) + suffix_;
}
