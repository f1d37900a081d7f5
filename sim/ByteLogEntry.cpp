// The text form of the byte log.
#include "ByteLogEntry.h"

QString ByteLogEntry::toText() const {
    QString text =
        QStringLiteral("%1 %2").arg(direction == Direction::FromHost ? u"rx" : u"tx").arg(byte);
    switch (note) {
    case Note::None:
        break;
    case Note::Ignored:
        text += QStringLiteral(" ignored");
        break;
    case Note::EndsTransfer:
        text += QStringLiteral(" ends transfer");
        break;
    case Note::Unanswered:
        text += QStringLiteral(" unanswered");
        break;
    case Note::Stray:
        text += QStringLiteral(" stray");
        break;
    case Note::Lost:
        text += QStringLiteral(" lost");
        break;
    }
    return text;
}
