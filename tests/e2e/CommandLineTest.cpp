// varn-scope's command line as a user types it: help and version without any display, and
// usage mistakes told apart from Qt's own options, and --choose-port opening the chooser alone.
#include "Launch.h"
#include "NoDisplay.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Long enough for a loaded machine, never a goal.
constexpr std::chrono::milliseconds kPatience = 20s;

const QStringList kOffscreen{QStringLiteral("-platform"), QStringLiteral("offscreen")};

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void arguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("inOutput");
        QTest::addColumn<QStringList>("inErrors");
        QTest::addColumn<QStringList>("notInErrors");

        const QStringList usage{QStringLiteral("Usage: varn-scope [options]"),
                                QStringLiteral("--choose-port"),
                                QStringLiteral("the variable VARN_COM1 or VARN_COM2"),
                                QStringLiteral("$XDG_CONFIG_HOME/varn-scope/ports.conf"),
                                QStringLiteral("/dev/ttyS0 for COM1, /dev/ttyS1 for COM2"),
                                QStringLiteral("Output.dat in the working directory")};
        const QStringList version{QStringLiteral("varn-scope " VARN_VERSION "\n")};
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QStringList{}
                                << QStringList{};
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QStringList{} << QStringList{};
        QTest::newRow("--version")
            << QStringList{"--version"} << 0 << version << QStringList{} << QStringList{};
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QStringList{} << QStringList{};
        QTest::newRow("help among Qt's options")
            << QStringList{"-platform", "offscreen", "-reverse", "-style", "Fusion", "--help"} << 0
            << usage << QStringList{} << QStringList{};

        const QStringList qtOptions{"'platform'", "'offscreen'", "'reverse'", "'style'",
                                    "'Fusion'"};
        QTest::newRow("unknown option")
            << kOffscreen + QStringList{"-reverse", "-style", "Fusion", "--bogus"} << 2
            << QStringList{} << QStringList{"Unknown option 'bogus'", "varn-scope --help"}
            << qtOptions;
        // Without -platform Qt would need the display there is none of: the mistake is
        // still told, not Qt's failure to reach the window system.
        QTest::newRow("unknown option, no display")
            << QStringList{"--bogus"} << 2 << QStringList{}
            << QStringList{"Unknown option 'bogus'", "varn-scope --help"}
            << QStringList{"platform plugin"};
        QTest::newRow("unknown option among Qt's, no display")
            << QStringList{"-reverse", "-style", "Fusion", "--bogus"} << 2 << QStringList{}
            << QStringList{"Unknown option 'bogus'", "varn-scope --help"}
            << qtOptions + QStringList{"platform plugin"};
        // What the X11 platform takes for itself is no mistake, display or none.
        QTest::newRow("unknown option among the X11 platform's, no display")
            << QStringList{"-display", ":99", "-name",   "scope",
                           "-visual",  "33",  "-nograb", "--bogus"}
            << 2 << QStringList{} << QStringList{"Unknown option 'bogus'", "varn-scope --help"}
            << QStringList{"platform plugin"};
        QTest::newRow("unknown short option")
            << kOffscreen + QStringList{"-x"} << 2 << QStringList{}
            << QStringList{"Unknown option 'x'", "varn-scope --help"} << qtOptions;
        QTest::newRow("the chooser with a stray argument")
            << kOffscreen + QStringList{"--choose-port", "COM7"} << 2 << QStringList{}
            << QStringList{"Unexpected argument 'COM7'", "varn-scope --help"} << qtOptions;
        QTest::newRow("stray argument")
            << kOffscreen + QStringList{"samples.txt"} << 2 << QStringList{}
            << QStringList{"Unexpected argument 'samples.txt'", "varn-scope --help"} << qtOptions;
    }

    // Run with no display at all: help, version and usage mistakes must not need one.
    void arguments() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, inOutput);
        QFETCH(QStringList, inErrors);
        QFETCH(QStringList, notInErrors);

        QProcess program;
        program.setProcessEnvironment(EnvironmentWithoutDisplay());
        StartProgram(program, QStringLiteral(VARN_SCOPE_EXECUTABLE), arguments);
        QVERIFY2(program.waitForFinished(int(kPatience.count())), "the program did not end");
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());

        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(errors));
        for (const QString& text : inOutput)
            QVERIFY2(output.contains(text), qPrintable(output));
        for (const QString& text : inErrors)
            QVERIFY2(errors.contains(text), qPrintable(errors));
        for (const QString& text : notInErrors)
            QVERIFY2(!errors.contains(text), qPrintable(errors));
        // Help and version go to standard output only; a mistake to standard error only.
        if (exitCode == 0)
            QVERIFY2(errors.isEmpty(), qPrintable(errors));
        else
            QVERIFY2(output.isEmpty(), qPrintable(output));
    }

    // No display to reach: one line that says so and how to name one, and status 1, not Qt's
    // warnings and abort.
    void noDisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("said");
        QTest::newRow("none set") << QString() << "DISPLAY is not set";
        QTest::newRow("one that is not there") << ":97"
                                               << "DISPLAY is ':97'";
    }
    void noDisplay() {
        QFETCH(QString, display);
        QFETCH(QString, said);
        QProcessEnvironment environment = EnvironmentWithoutDisplay();
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        QProcess program;
        program.setProcessEnvironment(environment);
        StartProgram(program, QStringLiteral(VARN_SCOPE_EXECUTABLE));
        QVERIFY2(program.waitForFinished(int(kPatience.count())), "the program did not end");
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == 1, qPrintable(errors));
        QVERIFY2(
            errors.startsWith(QStringLiteral("varn-scope: there is no display to connect to (") +
                              said + QStringLiteral("); name one with DISPLAY=:0")),
            qPrintable(errors));
        QCOMPARE(errors.count(u'\n'), 1);
        QVERIFY2(errors.endsWith(u'\n'), qPrintable(errors));
    }

    // --choose-port opens the chooser and never the window, also beside a Qt option the
    // platform leaves in (offscreen takes no -display). The window would at once tell on
    // standard error that it cannot open COM2; the chooser opens no port and says nothing.
    void chooserNotWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("window");
        QTest::newRow("the window") << QStringList{"-display", ":99"} << true;
        QTest::newRow("the chooser beside -display")
            << QStringList{"--choose-port", "-display", ":99"} << false;
    }
    void chooserNotWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, window);
        QTemporaryDir folder;
        QProcessEnvironment environment = EnvironmentWithoutDisplay();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.path());
        for (const char* port : {"VARN_COM1", "VARN_COM2"})
            environment.insert(QString::fromLatin1(port),
                               folder.filePath(QString::fromLatin1(port)));
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setReadChannel(QProcess::StandardError);
        StartProgram(program, QStringLiteral(VARN_SCOPE_EXECUTABLE), arguments);
        // The window's line comes within the generous wait; the chooser's silence holds for it.
        QString errors;
        const auto told = [&] { return errors.contains(QStringLiteral("COM2: cannot open")); };
        QDeadlineTimer deadline(window ? kPatience : 5s);
        while (!told() && program.waitForReadyRead(int(deadline.remainingTime())))
            errors += QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(told() == window, qPrintable(errors));
        program.kill();
        program.waitForFinished(int(kPatience.count()));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
