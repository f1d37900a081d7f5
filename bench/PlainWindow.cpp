// bench_plain_window: the yardstick for the program's start-up, a plain Qt window of the same
// title and size, shown as soon as the application exists.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varn Trigger-Scope"));
    window.resize(715, 355);
    window.show();
    return application.exec();
}
