// Varn Trigger-Scope: the command line, the application, its one window and the event loop.
#include "EndingSignalWatcher.h"
#include "EndingSignals.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"
#ifdef VARN_X11
#include "DestroyedWindowCloser.h"
#endif

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int kUsageError = 2;

// What the program uses from its environment: the ports and the file it writes.
QString PortsAndFile() {
#ifdef Q_OS_WIN
    const QString mapping =
        QStringLiteral("  COM1  the port COM1, or the one %VARN_COM1% names (VARN_COM1=COM7, say)\n"
                       "  COM2  the port COM2, or the one %VARN_COM2% names\n");
#else
    const QString mapping =
        QStringLiteral("  COM1  $VARN_COM1 when set, otherwise /dev/ttyS0\n"
                       "  COM2  $VARN_COM2 when set, otherwise /dev/ttyS1\n"
                       "  A USB-serial adapter, for example: VARN_COM2=/dev/ttyUSB0 %1\n")
            .arg(QCoreApplication::applicationName());
#endif
    return QStringLiteral("\nSerial ports (COM2 at start, falling back to COM1; the window's\n"
                          "COM1 and COM2 buttons switch):\n") +
           mapping +
           QStringLiteral("\nSave writes the samples to Output.dat in the working directory.\n"
                          "Qt's own options, such as -platform and -style, work as well.\n");
}

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Shows this help and exits."));
const QCommandLineOption kVersion({QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Shows the version and exits."));

void Describe(QCommandLineParser& parser) {
    // Qt's own options are single-dash words; taken apart letter by letter, "-reverse" would
    // read as -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Varn Trigger-Scope: arms a triggered oscilloscope on a serial port, draws each block\n"
        "of 501 samples it fetches, and saves the block to a text file."));
    parser.addOption(kHelp);
    parser.addOption(kVersion);
}

// The parser's help names the program by the path it was started with; the name will do.
QString Help(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    const qsizetype lineEnd = text.indexOf(u'\n');
    text.replace(0, lineEnd,
                 QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
    return text + PortsAndFile();
}

// A GUI program started from a console gets no standard streams of its own: help, version and
// the port diagnostics then go to that console. Streams already redirected stay as they are.
void UseParentConsole() {
#ifdef Q_OS_WIN
    const bool out = ::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool err = ::GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        static_cast<void>(std::freopen("CONOUT$", "w", stdout));
    if (!err)
        static_cast<void>(std::freopen("CONOUT$", "w", stderr));
#endif
}

// The first mistake among the arguments: an option that is not ours or in `passedOver`, or any
// argument. Qt's own options count as mistakes until a Qt application has taken them out.
QString Mistake(const QStringList& arguments, const QList<QCommandLineOption>& passedOver = {}) {
    QCommandLineParser parser;
    Describe(parser);
    parser.addOptions(passedOver);
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
    return {};
}

int UsageError(const QString& mistake) {
    const QString name = QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(name), qPrintable(mistake),
                 qPrintable(name));
    return kUsageError;
}

#ifndef Q_OS_WIN
// The options the X11 platform takes out of the arguments itself (-display :1, say), which the
// platform without a display leaves in.
QList<QCommandLineOption> X11PlatformOptions() {
    const auto withValue = [](const char* name) {
        return QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value"));
    };
    return {withValue("display"), withValue("name"), withValue("visual"),
            QCommandLineOption(QStringLiteral("nograb")),
            QCommandLineOption(QStringLiteral("dograb"))};
}
#endif

// Whether the arguments hold a mistake once Qt has taken its own options out, found without the
// window system: the application that takes them out runs on the platform that needs no
// display, named last so that it wins over any -platform given, and the X11 platform's own
// options are passed over; what the real platform leaves is checked once it runs. Windows
// always has a display and ships no such platform.
QString MistakeBesidesQtOptions(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    static_cast<void>(argc);
    static_cast<void>(argv);
    return {};
#else
    static char platformOption[] = "-platform";
    static char noDisplay[] = "offscreen";
    std::vector<char*> arguments(argv, argv + argc);
    arguments.push_back(platformOption);
    arguments.push_back(noDisplay);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    const QApplication probe(count, arguments.data());
    return Mistake(QCoreApplication::arguments(), X11PlatformOptions());
#endif
}

} // namespace

int main(int argc, char* argv[]) {
    UseParentConsole();
    QCoreApplication::setApplicationVersion(QStringLiteral(VARN_VERSION));

    // Help, version and usage mistakes are answered before the window system is reached, so
    // they need no display. Qt's own options are still among the arguments here and are
    // passed over.
    bool plainStart = true;
    {
        const QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        Describe(parser);
        static_cast<void>(parser.parse(QCoreApplication::arguments()));
        if (parser.isSet(kHelp)) {
            std::fputs(qPrintable(Help(parser)), stdout);
            return 0;
        }
        if (parser.isSet(kVersion)) {
            std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                        qPrintable(QCoreApplication::applicationVersion()));
            return 0;
        }
        plainStart = Mistake(QCoreApplication::arguments()).isEmpty();
    }
    if (!plainStart) {
        if (const QString mistake = MistakeBesidesQtOptions(argc, argv); !mistake.isEmpty())
            return UsageError(mistake);
    }

    // QApplication takes its own options out of the arguments; anything left is a mistake.
    QApplication application(argc, argv);
    if (const QString mistake = Mistake(QCoreApplication::arguments()); !mistake.isEmpty())
        return UsageError(mistake);

    // The port is let go of on every way out the program sees: its exclusive-use flag on the
    // terminal would otherwise outlive it while anything else holds the same port open.
    // Until here an ending signal ends the program at once, with no port to let go of.
    CatchEndingSignals();
    const EndingSignalWatcher endings([] { CLOSECOM(); });
    // Lets a Wayland compositor match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("varn-scope"));
    TForm1 Form1;
#ifdef VARN_X11
    DestroyedWindowCloser closer(&Form1);
    application.installNativeEventFilter(&closer);
#endif
    Form1.show();
    const int status = application.exec();
    CLOSECOM();
    return status;
}
