// Varn Trigger-Scope: the application, its one window and the event loop.
#include "ScopeVarn.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TForm1 Form1;
    Form1.show();
    return application.exec();
}
