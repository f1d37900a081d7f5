// varn-scope-capture: takes triggered blocks from the device without a window.
#include "Capture.h"
#include "CaptureOptions.h"
#include "Console.h"
#include "PortListing.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

QtMessageHandler qtHandler = nullptr;

// The offscreen platform's notes (no runtime folder set, no window to raise) say nothing about
// the capture; Qt's critical and fatal messages still go out.
void OnlySerious(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        qtHandler(type, context, text);
}

} // namespace

int main(int argc, char* argv[]) {
    SetUpConsole();
    // QtCore only, for the arguments in the system's encoding; no display is needed for them.
    std::unique_ptr<QCoreApplication> application = std::make_unique<QCoreApplication>(argc, argv);
    NameProgram(kCaptureProgram, VARN_VERSION);

    const auto parsed = ParseCaptureOptions(QCoreApplication::arguments());
    if (const auto* info = std::get_if<InfoRequest>(&parsed))
        return AnswerInfo(*info, kCaptureProgram, CaptureHelp(), VARN_VERSION);
    if (const auto* list = std::get_if<ListPortsRequest>(&parsed))
        return ListPorts(list->jsonl);
    if (const auto* error = std::get_if<UsageError>(&parsed))
        return ReportUsageError(kCaptureProgram, error->message);
    const auto& options = std::get<CaptureOptions>(parsed);
    if (options.format->kind == FormatKind::Picture) {
        // The plot's labels need fonts, which come with a GUI application. It draws off screen,
        // so that pictures are written where no display is, as the other formats are.
        application.reset();
#ifndef Q_OS_WIN
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        qtHandler = qInstallMessageHandler(OnlySerious);
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    return RunCapture(options);
}
