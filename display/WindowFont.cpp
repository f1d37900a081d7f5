// The font of the window and of the plot's labels.
#include "WindowFont.h"

#include <QStringList>

QFont WindowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Helvetica")});
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
