// varn-scope-pictures: the plot's picture drawers and the GUI application they need, for the
// capture, which loads them only when it writes a picture and otherwise starts on QtCore alone.
#include "PlotPicture.h"

#include <QGuiApplication>

namespace {

QtMessageHandler qtHandler = nullptr;

// The offscreen platform's notes (no runtime folder set, no window to raise) say nothing about
// the capture; Qt's critical and fatal messages still go out.
void OnlySerious(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        qtHandler(type, context, text);
}

} // namespace

extern "C" Q_DECL_EXPORT QCoreApplication* varn_scope_pictures(int* argc, char** argv,
                                                               PictureDrawers* drawers) {
    // It draws off screen, so that pictures are written where no display is, as the other
    // formats are.
#ifndef Q_OS_WIN
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    qtHandler = qInstallMessageHandler(OnlySerious);
    *drawers = PlotPictureDrawers();
    return new QGuiApplication(*argc, argv);
}

// The capture calls it through this type, so the two must agree.
[[maybe_unused]] constexpr PictureModuleEntry kEntry = &varn_scope_pictures;
