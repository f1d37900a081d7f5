// The window's modal message boxes.
#include "Messages.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

void Show(QMessageBox::Icon icon, const QString& text) {
    // No parent: the box is centred on the screen, also while the window is not shown yet.
    QMessageBox box(icon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

void ShowMessage(const QString& text) {
    Show(QMessageBox::NoIcon, text);
}

void ShowError(const QString& text) {
    Show(QMessageBox::Critical, text);
}
