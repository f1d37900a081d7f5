// Varn Trigger-Scope: the command line, the application, its one window and the event loop.
#include "EndingSignalWatcher.h"
#include "EndingSignals.h"
#include "PortChooser.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"
#ifdef VARN_X11
#include "DestroyedWindowCloser.h"
#endif

#include <QApplication>
#include <QCommandLineParser>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <tuple>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr int kUsageError = 2;

// What the program uses from its environment: the ports and the file it writes.
QString PortsAndFile() {
#ifdef Q_OS_WIN
    const QString file = QStringLiteral("%APPDATA%\\Varn Trigger-Scope\\ports.conf");
    const QString defaults = QStringLiteral("the ports COM1 and COM2 themselves");
    const QString example = QStringLiteral("set VARN_COM2=COM7");
#else
    const QString file = QStringLiteral("$XDG_CONFIG_HOME/varn-scope/ports.conf\n"
                                        "     (~/.config/varn-scope/ports.conf when unset)");
    const QString defaults = QStringLiteral("/dev/ttyS0 for COM1, /dev/ttyS1 for COM2");
    const QString example =
        QStringLiteral("VARN_COM2=/dev/ttyUSB0 %1").arg(QCoreApplication::applicationName());
#endif
    return QStringLiteral(
               "\nSerial ports: COM2 at start, falling back to COM1; the window's COM1 and COM2\n"
               "buttons switch. Each name stands for the first of these that names a device:\n"
               "  1. the variable VARN_COM1 or VARN_COM2 (%1)\n"
               "  2. the mapping file %2,\n"
               "     a [ports] group with COM1= and COM2= lines, which --choose-port writes\n"
               "  3. %3\n"
               "A mapping file that cannot be read is named on standard error and not used.\n")
               .arg(example, file, defaults) +
           QStringLiteral("\nSave writes the samples to Output.dat in the working directory.\n"
                          "Qt's own options, such as -platform and -style, work as well.\n");
}

const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Shows this help and exits."));
const QCommandLineOption kVersion({QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Shows the version and exits."));
const QCommandLineOption kChoosePort(QStringLiteral("choose-port"),
                                     QStringLiteral("Opens the port chooser instead of the "
                                                    "window: which device COM1 and COM2 stand "
                                                    "for, saved in the mapping file."));

void Describe(QCommandLineParser& parser) {
    // Qt's own options are single-dash words; taken apart letter by letter, "-reverse" would
    // read as -v.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Varn Trigger-Scope: arms a triggered oscilloscope on a serial port, draws each block\n"
        "of 501 samples it fetches, and saves the block to a text file."));
    parser.addOption(kHelp);
    parser.addOption(kVersion);
    parser.addOption(kChoosePort);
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

// Qt's own options, which QApplication takes out of the arguments itself: passed over here,
// so that one parse of the arguments as given finds every mistake with no window system, and
// hidden from the help, which names them in a sentence. The X11 platform's (-display :1, say)
// are among them on every platform, as a platform without a display leaves them be.
QList<QCommandLineOption> QtOptions() {
    QList<QCommandLineOption> options;
    const auto add = [&options](std::initializer_list<const char*> names, bool value) {
        for (const char* name : names) {
            QCommandLineOption option(QString::fromLatin1(name));
            if (value)
                option.setValueName(QStringLiteral("value"));
            option.setFlags(QCommandLineOption::HiddenFromHelp);
            options << option;
        }
    };
    add({"platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger",
         "qwindowgeometry", "qwindowicon", "qwindowtitle", "session", "style", "stylesheet",
         "display", "geometry", "title", "icon", "name", "visual"},
        true);
    add({"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"}, false);
    return options;
}

int UsageError(const QString& mistake) {
    const QString name = QCoreApplication::applicationName();
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", qPrintable(name), qPrintable(mistake),
                 qPrintable(name));
    return kUsageError;
}

// What the platform said while it started, held back: if it found no display, one line of
// ours says so in place of its warnings and its abort; otherwise they go out as they came.
QtMessageHandler qtHandler = nullptr;
QList<std::tuple<QtMsgType, QString, QString>> heldBack;

[[noreturn]] void NoDisplay() {
    const QString name = QCoreApplication::applicationName();
    const QByteArray display = qgetenv("DISPLAY");
    const QString which =
        display.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
            ? QStringLiteral("DISPLAY is not set")
            : QStringLiteral("DISPLAY is '%1'").arg(QString::fromLocal8Bit(display));
    std::fprintf(stderr,
                 "%s: there is no display to connect to (%s); name one with DISPLAY=:0 %s or "
                 "%s -display :0, or start it in a desktop session.\n",
                 qPrintable(name), qPrintable(which), qPrintable(name), qPrintable(name));
    std::_Exit(1);
}

void HoldBack(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool noDisplay = std::any_of(heldBack.cbegin(), heldBack.cend(), [](const auto& held) {
        const QString& text = std::get<2>(held);
        return text.contains(QStringLiteral("could not connect to display")) ||
               text.contains(QStringLiteral("Failed to create wayland connection"));
    });
    if (type == QtFatalMsg && noDisplay)
        NoDisplay();
    if (type == QtFatalMsg) {
        for (const auto& [heldType, category, text] : heldBack) {
            const QByteArray name = category.toUtf8();
            qtHandler(heldType, QMessageLogContext(nullptr, 0, nullptr, name.constData()), text);
        }
        qtHandler(type, context, message);
        return;
    }
    heldBack.append({type, QString::fromUtf8(context.category), message});
}

} // namespace

int main(int argc, char* argv[]) {
    UseParentConsole();
    QCoreApplication::setApplicationVersion(QStringLiteral(VARN_VERSION));

    // Help, version and usage mistakes are answered before the window system is reached, so
    // that they need no display. Qt's own options are passed over, left for QApplication.
    QCoreApplication::setApplicationName(
        QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    Describe(parser);
    parser.addOptions(QtOptions());
    if (!parser.parse(arguments))
        return UsageError(parser.errorText());
    if (parser.isSet(kHelp)) {
        std::fputs(qPrintable(Help(parser)), stdout);
        return 0;
    }
    if (parser.isSet(kVersion)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]));

    qtHandler = qInstallMessageHandler(HoldBack);
    QApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
    for (const auto& [type, category, text] : std::exchange(heldBack, {})) {
        const QByteArray name = category.toUtf8();
        qtHandler(type, QMessageLogContext(nullptr, 0, nullptr, name.constData()), text);
    }

    // From the parse of the arguments as given: what the platform leaves of Qt's options
    // (-display on Wayland or Windows) is no reason to open the window instead.
    if (parser.isSet(kChoosePort)) {
        QGuiApplication::setDesktopFileName(QStringLiteral("varn-scope"));
        PortChooser chooser(PortFilePath());
        chooser.show();
        return application.exec();
    }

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
