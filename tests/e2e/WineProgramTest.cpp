// varn-scope.exe, the Windows build, as a user runs it: under Wine on an X server of its own,
// with the simulator's pseudo-terminal as COM2, and the mouse on Start and Save. The program
// comes from VARN_WINDOWS_PROGRAM (scripts/windows sets it to the zip's copy).
#include "Launch.h"
#include "ScreenRig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace {

// A new Wine prefix sets itself up once; on a loaded machine that takes a while.
constexpr std::chrono::milliseconds kPrefixPatience = std::chrono::minutes{2};

// How long the prefix's server stays up without a process of it.
constexpr std::chrono::seconds kServerLinger{20};

// The title of the program's message boxes: Windows derives it from the executable's name.
const QString kBoxTitle = QStringLiteral("^varn-scope$");
const QString kWindowTitle = QStringLiteral("^Varn Trigger-Scope$");
// Inside a message box, clear of its text and button: a click there makes it the active window.
constexpr QPoint kBoxCorner{3, 3};

// The bytes the host sends up to the end of its first fetch, after one click on Start in the
// free-running mode: the start-up command, the set-up block and 113, then the acknowledgement
// of the ready byte, the fetch command, 515 acknowledgements and the closing 0.
QList<int> StartArmAndFetch() {
    QList<int> bytes{65, 128, 0, 112, 2, 0, 1, 0, 0, 0, 0, 0, 128, 128, 0, 0, 1, 5, 113, 0, 114};
    for (int i = 0; i < kReplyLength - 1; ++i)
        bytes.append(1);
    bytes.append(0);
    return bytes;
}

// The bytes the host sent, in order, from the simulator's byte log.
QList<int> Received(const QByteArray& log) {
    QList<int> bytes;
    for (const QByteArray& line : log.split('\n'))
        if (line.startsWith("rx "))
            bytes.append(line.split(' ')[1].toInt());
    return bytes;
}

// The line settings of a terminal as "19200 bit/s, 2 stop bits"; empty when it cannot be read.
QString LineOf(const QString& device) {
    const int fd = ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    termios line{};
    const bool read = ::tcgetattr(fd, &line) == 0;
    ::close(fd);
    if (!read)
        return {};
    const speed_t speed = ::cfgetospeed(&line);
    return QStringLiteral("%1 bit/s, %2 stop bits")
        .arg(speed == B19200 ? QStringLiteral("19200") : QStringLiteral("code %1").arg(speed))
        .arg((line.c_cflag & CSTOPB) ? 2 : 1);
}

QString WineTool(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    // Debian's wine64 package keeps its programs out of PATH; its wine package links them.
    const QString debian = QStringLiteral("/usr/lib/wine/") + name;
    return QFileInfo(debian).isExecutable() ? debian : QString();
}

// Wine's own fonts, which its loader finds in its data folder; none when they are not installed.
std::optional<QDir> WineFonts(const QString& wine) {
    const QString loader = QFileInfo(wine).canonicalPath();
    for (const QString& data :
         {loader + QStringLiteral("/../../share/wine"), loader + QStringLiteral("/../share/wine"),
          QStringLiteral("/usr/share/wine")})
        if (QDir fonts(data + QStringLiteral("/fonts")); fonts.exists())
            return fonts;
    return std::nullopt;
}

} // namespace

class WineProgramTest : public QObject {
    Q_OBJECT

private:
    QString program_;
    QString wine_;
    QString wineserver_;
    QTemporaryDir dir_;
    Child xvfb_;
    QProcessEnvironment environment_;
    QString window_;

    QString prefix() const { return dir_.filePath(QStringLiteral("prefix")); }

    // Runs one program to its end and returns its output, or a null array when it failed
    // (said on the test's log unless the failure is an answer, as a search's finding nothing).
    QByteArray run(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds patience = kPatience, bool failureIsAnswer = false) {
        QProcess client;
        client.setProcessEnvironment(environment_);
        client.start(program, arguments);
        if (!client.waitForFinished(int(patience.count())) ||
            client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
            if (!failureIsAnswer)
                qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                         client.readAllStandardError().constData());
            client.kill();
            client.waitForFinished();
            return {};
        }
        return client.readAllStandardOutput() + ' ';
    }

    // A server for the prefix that outlives the call. It may say things long after (it takes
    // the simulator's terminal for its own and reports the hang-up), so not into a pipe that
    // is gone by then.
    bool startServer() {
        QProcess server;
        server.setProcessEnvironment(environment_);
        server.setStandardOutputFile(QProcess::nullDevice());
        server.setStandardErrorFile(QProcess::nullDevice());
        server.start(wineserver_, {QStringLiteral("-p%1").arg(kServerLinger.count())});
        return server.waitForFinished(int(kPatience.count())) &&
               server.exitStatus() == QProcess::NormalExit && server.exitCode() == 0;
    }

    // Ends every process of the prefix, its server too; nothing when none runs.
    void stopWine() {
        QProcess server;
        server.setProcessEnvironment(environment_);
        server.start(wineserver_, {QStringLiteral("-k")});
        server.waitForFinished(int(kPatience.count()));
    }

    QByteArray xdotool(const QStringList& arguments) {
        return run(QStringLiteral("xdotool"), arguments);
    }

    void click(const QString& window, QPoint at) {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                 QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
    }

    // Activates a window of the program and types keys into it.
    void type(const QString& window, const QString& keys) {
        click(window, kBoxCorner);
        xdotool({QStringLiteral("key"), keys});
    }

    // The first visible window of this title, if any yet.
    QString findWindow(const QString& title) {
        const QByteArray found = run(QStringLiteral("xdotool"),
                                     {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                      QStringLiteral("--name"), title},
                                     kPatience, true);
        return QString::fromLatin1(found.split('\n').first()).trimmed();
    }

    QImage screenshot() {
        const QByteArray png = run(QStringLiteral("import"),
                                   {QStringLiteral("-window"), window_, QStringLiteral("png:-")});
        return QImage::fromData(png.chopped(1), "PNG").convertToFormat(QImage::Format_RGB32);
    }

    QImage plot() { return screenshot().copy(kPlot); }

    // The text of a message box, as it copies itself to the clipboard on Ctrl+C.
    QString boxText(const QString& box) {
        type(box, QStringLiteral("ctrl+c"));
        return QString::fromUtf8(
            run(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}));
    }

    // Maps `port` to `device` for the next session of the prefix, and COM1 and COM2 otherwise
    // to nothing: set in the registry, Wine gives neither name to a serial port of this machine.
    bool mapPorts(const QString& port = {}, const QString& device = {}) {
        const QString file = dir_.filePath(QStringLiteral("ports.reg"));
        QFile reg(file);
        if (!reg.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QString ports =
            QStringLiteral("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n"
                           "\"COM1\"=\"\"\r\n\"COM2\"=\"\"\r\n");
        if (!port.isEmpty())
            ports += QStringLiteral("\"%1\"=\"%2\"\r\n").arg(port, device);
        reg.write(ports.toUtf8());
        reg.close();
        // A new session reads the ports and makes the links in dosdevices; a server that
        // stays up keeps them until the program runs. It lingers only a while after its last
        // process, so that a test that breaks off leaves nothing running for long.
        if (run(wine_, {QStringLiteral("regedit"), QStringLiteral("/S"), file}).isNull())
            return false;
        stopWine();
        return !run(wineserver_, {QStringLiteral("-w")}).isNull() && startServer() &&
               !run(wine_, {QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("exit")})
                    .isNull();
    }

    // The program, with VARN_COM2 set to `com2` unless that is empty.
    void startProgram(Child& program, const QString& com2 = {}) {
        QProcessEnvironment environment = environment_;
        if (!com2.isEmpty())
            environment.insert(QStringLiteral("VARN_COM2"), com2);
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(dir_.path());
        program.start(wine_, {program_});
        QVERIFY2(program.waitForStarted(int(kPatience.count())), qPrintable(program.errorString()));
    }

private slots:
    void initTestCase() {
        program_ = qEnvironmentVariable("VARN_WINDOWS_PROGRAM");
        if (program_.isEmpty())
            QSKIP("no Windows build given in VARN_WINDOWS_PROGRAM (scripts/windows builds one "
                  "and runs this test on it)");
        QVERIFY2(QFileInfo(program_).isFile(), qPrintable(program_));
        wine_ = WineTool(QStringLiteral("wine64"));
        wineserver_ = WineTool(QStringLiteral("wineserver"));
        if (wine_.isEmpty() || wineserver_.isEmpty())
            QSKIP("Wine is not installed (scripts/windows installs wine64)");
        for (const char* tool : {"Xvfb", "xdotool", "import", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/windows installs it)")
                                     .arg(QString::fromLatin1(tool))));
        QVERIFY(dir_.isValid());

        xvfb_.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                     QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString display = ReadLine(xvfb_);
        QVERIFY2(!display.isEmpty(), xvfb_.readAllStandardError().constData());

        environment_ = QProcessEnvironment::systemEnvironment();
        // The Windows program brings its own platform plugin; the tests' offscreen one is not.
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment_.remove(QStringLiteral("VARN_COM1"));
        environment_.remove(QStringLiteral("VARN_COM2"));
        // Every Wine process, the prefix's own included, on the virtual X server from the
        // start: a desktop process started without it keeps every window off the screen.
        environment_.insert(QStringLiteral("DISPLAY"), u':' + display);
        environment_.insert(QStringLiteral("WINEPREFIX"), prefix());
        environment_.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No offer to download .NET and HTML engines, no menu entries on this machine.
        environment_.insert(QStringLiteral("WINEDLLOVERRIDES"),
                            QStringLiteral("mscoree,mshtml,winemenubuilder.exe=d"));
        QVERIFY2(!run(wine_, {QStringLiteral("wineboot"), QStringLiteral("-i")}, kPrefixPatience)
                      .isNull(),
                 "wineboot -i failed");
        // Without its 32-bit half, wineboot leaves out Wine's own fonts (MS Sans Serif among
        // them), which a Windows system has: link them into the prefix.
        const QDir installed(prefix() + QStringLiteral("/drive_c/windows/Fonts"));
        if (const auto fonts = WineFonts(wine_))
            for (const QFileInfo& font : fonts->entryInfoList(QDir::Files))
                if (!installed.exists(font.fileName()))
                    QFile::link(font.filePath(), installed.filePath(font.fileName()));
    }

    void cleanupTestCase() {
        if (!wineserver_.isEmpty() && dir_.isValid())
            stopWine();
    }

    // Without COM2 (nor COM1): the two messages, acknowledged, and then the window.
    void reportsCom2ErrorAndStillOpens() {
        QVERIFY(mapPorts());
        QVERIFY(!QFileInfo::exists(prefix() + QStringLiteral("/dosdevices/com2")));
        Child program;
        startProgram(program);

        for (const QString& message :
             {QStringLiteral("COM2 Error"), QStringLiteral("COM1 Error")}) {
            // The box of the message; a box that went meanwhile is looked for again.
            QString box;
            QString text;
            QVERIFY2(Await([&] {
                         box = findWindow(kBoxTitle);
                         return !box.isEmpty() &&
                                (text = boxText(box)).split(u'\n').contains(message);
                     }),
                     qPrintable(QStringLiteral("no box says \"%1\" (last: %2); %3")
                                    .arg(message, text, program.readAllStandardError())));
            // Once: a second Enter could acknowledge the next box unseen.
            type(box, QStringLiteral("Return"));
            QVERIFY2(Await([&] { return findWindow(kBoxTitle) != box; }),
                     "the message box stays after Enter");
        }
        QVERIFY2(Await([&] { return !(window_ = findWindow(kWindowTitle)).isEmpty(); }),
                 program.readAllStandardError().constData());
        QVERIFY(Await([&] { return ShowsEmptyGrid(plot()); }));
    }

    // The device hangs up in the middle of a fetch, as an unplugged adapter does, and comes
    // back under its name: the port is opened again, and the next fetch is drawn whole.
    void recoversAfterTheDeviceHungUp() {
        const QString link = dir_.filePath(QStringLiteral("com2"));
        const QString log = dir_.filePath(QStringLiteral("bytes.log"));
        Child sim;
        StartProgram(sim, QStringLiteral(VARN_SIM_EXECUTABLE),
                     {QStringLiteral("--link"), link, QStringLiteral("--log"), log,
                      QStringLiteral("--fault"), QStringLiteral("hangup-after=100")});
        QVERIFY2(!ReadLine(sim).isEmpty(), sim.readAllStandardError().constData());
        QVERIFY(mapPorts(QStringLiteral("COM2"), link));

        Child program;
        startProgram(program);
        QVERIFY2(Await([&] { return !(window_ = findWindow(kWindowTitle)).isEmpty(); }),
                 program.readAllStandardError().constData());
        click(window_, kAutoButton);
        // The simulator names its new terminal once it is plugged in again.
        QVERIFY2(!ReadLine(sim).isEmpty(), "the simulator was not plugged in again");
        const qsizetype replugged = Contents(log).size();
        QVERIFY2(!LastFetchedSamples(Contents(log)), "a fetch before the hang-up was whole");

        std::optional<QByteArray> samples;
        QVERIFY2(Await([&] {
                     samples = LastFetchedSamples(Contents(log).mid(replugged));
                     return samples && ShowsCurve(plot(), *samples);
                 }),
                 qPrintable(QStringLiteral("no whole fetch drawn after the device came back; %1")
                                .arg(program.readAllStandardError())));
        click(window_, kAutoOffButton);
    }

    void drawsAndSavesTheBlockTheDeviceSent_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("variable");
        QTest::newRow("COM2") << QStringLiteral("COM2") << QString();
        // A USB adapter on COM7, named for COM2 as a user does it.
        QTest::newRow("VARN_COM2=COM7") << QStringLiteral("COM7") << QStringLiteral("COM7");
    }
    void drawsAndSavesTheBlockTheDeviceSent() {
        QFETCH(QString, port);
        QFETCH(QString, variable);
        QFile::remove(dir_.filePath(QStringLiteral("Output.dat")));
        const QString link = dir_.filePath(QStringLiteral("com2"));
        const QString log = dir_.filePath(QStringLiteral("bytes.log"));
        Child sim;
        StartProgram(sim, QStringLiteral(VARN_SIM_EXECUTABLE),
                     {QStringLiteral("--link"), link, QStringLiteral("--log"), log});
        QVERIFY2(!ReadLine(sim).isEmpty(), sim.readAllStandardError().constData());
        QVERIFY(mapPorts(port, link));
        QCOMPARE(
            QFileInfo(prefix() + QStringLiteral("/dosdevices/") + port.toLower()).symLinkTarget(),
            link);

        Child program;
        startProgram(program, variable);
        const bool shown = Await([&] {
            window_ = findWindow(kWindowTitle);
            return !window_.isEmpty() || program.state() != QProcess::Running;
        });
        QVERIFY2(shown && !window_.isEmpty(), program.readAllStandardError().constData());
        QVERIFY2(Await([&] { return Received(Contents(log)).size() >= 2; }),
                 "no start-up command in the simulator's log");
        QCOMPARE(Received(Contents(log)).mid(0, 2), QList<int>({65, 128}));
        QCOMPARE(LineOf(link), QStringLiteral("19200 bit/s, 2 stop bits"));
        QVERIFY2(Await([&] { return ShowsEmptyGrid(plot()); }), "no empty grid on the plot");

        click(window_, kStartButton);
        std::optional<QByteArray> samples;
        QVERIFY2(Await([&] { return (samples = LastFetchedSamples(Contents(log))).has_value(); }),
                 "no completed fetch in the simulator's log");
        QCOMPARE(Received(Contents(log)), StartArmAndFetch());

        const QString curve = AwaitCurve([&] { return plot(); }, *samples);
        QVERIFY2(curve.isEmpty(), qPrintable(curve));
        if (const QString path = qEnvironmentVariable("VARN_WINDOWS_SCREENSHOT"); !path.isEmpty())
            QVERIFY2(screenshot().save(path), qPrintable(path));

        click(window_, kSaveButton);
        const QString file = dir_.filePath(QStringLiteral("Output.dat"));
        const QByteArray expected = SampleFile(*samples);
        Await([&] { return Contents(file) == expected; });
        QCOMPARE(Contents(file), expected);
        QCOMPARE(Contents(file).count("\r\n"), kSampleCount);
    }
};

QTEST_GUILESS_MAIN(WineProgramTest)
#include "WineProgramTest.moc"
