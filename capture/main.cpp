// varn-scope-capture: takes triggered blocks from the device without a window.
#include "Capture.h"
#include "CaptureOptions.h"
#include "Console.h"
#include "Pictures.h"
#include "PortListing.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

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
    // The plot's labels need fonts, which come with a GUI application, from the module that
    // draws; before the port opens, so that a missing module takes no block.
    if (options.format->kind == FormatKind::Picture) {
        if (const auto error = LoadPictures(argc, argv, application)) {
            std::fprintf(stderr, "%s: %s\n", kCaptureProgram, qPrintable(ForTerminal(*error)));
            return kExitFailed;
        }
    }
    return RunCapture(options);
}
