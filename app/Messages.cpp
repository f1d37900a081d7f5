// The window's modal message boxes.
#include "Messages.h"

#include <QCoreApplication>
#include <QMessageBox>

void ShowMessageBox(MessageKind kind, const QString& text, const QString& details) {
    const QMessageBox::Icon icon =
        kind == MessageKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    // No parent: the box is centred on the screen, also while the window is not shown yet.
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.setInformativeText(details);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}
