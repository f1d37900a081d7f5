// bench_plain_window: the yardstick for the program's start-up, a plain Qt window of the same
// title and size, shown as soon as the application exists. With --measure-text it first
// measures one label in the window's font, as the program's layout must before it is shown.
#include "WindowFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (QCoreApplication::arguments().contains(QStringLiteral("--measure-text")))
        static_cast<void>(QFontMetrics(WindowFont()).horizontalAdvance(QStringLiteral("100ms")));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varn Trigger-Scope"));
    window.resize(715, 355);
    window.show();
    return application.exec();
}
