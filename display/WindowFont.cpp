// The font of the window and of the plot's labels.
#include "WindowFont.h"

#include <QStringList>

QFont WindowFont() {
    QFont font;
#ifdef Q_OS_WIN
    // Windows has the face itself.
    font.setFamilies({QStringLiteral("MS Sans Serif")});
#else
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
#endif
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
