// Output names for the blocks, from a printf-like pattern.
#include "OutputPattern.h"

namespace {

constexpr int kWidestNumber = 9;

} // namespace

std::optional<OutputPattern> OutputPattern::parse(const QString& text, QString& error) {
    OutputPattern pattern;
    pattern.text_ = text;
    if (text == u"-")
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
    return pattern;
}

QString OutputPattern::fileName(int number) const {
    if (!numbered_)
        return prefix_;
    return prefix_ +
           QStringLiteral("%1").arg(number, width_, 10, QChar(zeroPadded_ ? u'0' : u' ')) + suffix_;
}
