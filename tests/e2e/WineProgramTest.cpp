// varn-scope.exe, the Windows build, as a user runs it: under Wine on an X server of its own,
// with the simulator's pseudo-terminal as COM2, and the mouse on Start and Save; unzipped, and
// installed by the installer and started from its Start-menu entry. The program comes from
// VARN_WINDOWS_PROGRAM, the installer from VARN_WINDOWS_INSTALLER (scripts/windows sets them to
// the zip's copy and to the installer it made).
#include "BlockFormats.h"
#include "Launch.h"
#include "ScreenRig.h"
#include "ShellLink.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

namespace {

// A new Wine prefix sets itself up once; on a loaded machine that takes a while.
constexpr std::chrono::milliseconds kPrefixPatience = std::chrono::minutes{2};
// A Wine command of its own (regedit, reg, cmd): the first after the server was stopped starts
// the prefix's services again, which a loaded machine can stretch far beyond a window's wait.
const std::chrono::milliseconds kWineCommandPatience = Patience(std::chrono::seconds{90});

// How long the prefix's server stays up without a process of it.
constexpr std::chrono::seconds kServerLinger{20};

// The title of the program's message boxes: Windows derives it from the executable's name.
const QString kBoxTitle = QStringLiteral("^varn-scope$");
const QString kWindowTitle = QStringLiteral("^Varn Trigger-Scope$");
// Inside a message box, clear of its text and button: a click there makes it the active window.
constexpr QPoint kBoxCorner{3, 3};

// Where the installer puts the program, its Start-menu entry and the entry's working folder,
// below the user's folders; and its entry in Apps and features.
const QString kInstalledFolder = QStringLiteral("\\Programs\\Varn Trigger-Scope");
const QString kShortcut =
    QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs\\Varn Trigger-Scope.lnk");
const QString kChooserShortcut = QStringLiteral(
    "\\Microsoft\\Windows\\Start Menu\\Programs\\Varn Trigger-Scope - Choose the serial port.lnk");
const QString kChooserTitle = QStringLiteral("^Choose the serial port - Varn Trigger-Scope$");
// Where the chooser keeps its mapping, below the user's APPDATA.
const QString kPortFile = QStringLiteral("\\Varn Trigger-Scope\\ports.conf");
const QString kDataFolder = QStringLiteral("\\Documents\\Varn Trigger-Scope");
const QString kUninstallKey = QStringLiteral(
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VarnTriggerScope");
const QString kUninstaller = QStringLiteral("uninstall.exe");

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

// The files below a folder, by their paths relative to it, sorted.
QStringList FilesUnder(const QString& folder) {
    QStringList files;
    QDirIterator found(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (found.hasNext())
        files.append(QDir(folder).relativeFilePath(found.next()));
    files.sort();
    return files;
}

// The value of a "VALUE" line of a version resource as windres prints it.
QString VersionValue(const QString& resources, const QString& name) {
    const QString line = QStringLiteral("VALUE \"%1\", \"").arg(name);
    const qsizetype at = resources.indexOf(line);
    if (at < 0)
        return {};
    const qsizetype from = at + line.size();
    return resources.mid(from, resources.indexOf(u'"', from) - from);
}

} // namespace

class WineProgramTest : public QObject {
    Q_OBJECT

private:
    QString program_;
    QString installer_;
    // Once installed: the program's folder, its Start-menu entry and the entry's working folder.
    QString installedFolder_;
    QString shortcut_;
    QString chooserShortcut_;
    QString portFile_;
    QString dataFolder_;
    QString wine_;
    QString wineserver_;
    QTemporaryDir dir_;
    Child xvfb_;
    QProcessEnvironment environment_;
    QString window_;

    QString prefix() const { return dir_.filePath(QStringLiteral("prefix")); }

    // A C: path of the prefix as a path of this machine.
    QString unixPath(const QString& windows) const {
        if (!windows.startsWith(QStringLiteral("C:\\"), Qt::CaseInsensitive))
            return {};
        return prefix() + QStringLiteral("/drive_c/") +
               QString(windows.mid(3)).replace(u'\\', u'/');
    }

    // A folder of the Windows user, from its environment variable, e.g. LOCALAPPDATA.
    QString userFolder(const QString& variable) {
        return QString::fromLocal8Bit(run(wine_, {QStringLiteral("cmd"), QStringLiteral("/c"),
                                                  QStringLiteral("echo %%1%").arg(variable)}))
            .trimmed();
    }

    // A value of the installer's uninstall entry; empty when it or the entry is not there.
    QString uninstallValue(const QString& name) {
        const QString answer =
            QString::fromLocal8Bit(run(wine_,
                                       {QStringLiteral("reg"), QStringLiteral("query"),
                                        kUninstallKey, QStringLiteral("/v"), name},
                                       kWineCommandPatience, true));
        for (const QString& line : answer.split(u'\n')) {
            const QStringList fields = line.trimmed().split(QStringLiteral("    "));
            if (fields.size() == 3 && fields[0] == name)
                return fields[2];
        }
        return {};
    }

    // Runs one program to its end and returns its output, or a null array when it failed
    // (said on the test's log unless the failure is an answer, as a search's finding nothing).
    QByteArray run(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds patience = kWineCommandPatience,
                   bool failureIsAnswer = false) {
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

    // The zip's command-line capture, beside the program.
    QString capture() const {
        return QFileInfo(program_).dir().filePath(QStringLiteral("varn-scope-capture.exe"));
    }

    // The simulator's terminal, through a link, and its byte log.
    QString simLink() const { return dir_.filePath(QStringLiteral("com2")); }
    QString simLog() const { return dir_.filePath(QStringLiteral("bytes.log")); }

    // The simulator with `options`, its terminal mapped to `port` for the prefix's next session.
    void startSimulator(Child& sim, const QString& port, const QStringList& options = {}) {
        StartProgram(
            sim, QStringLiteral(VARN_SIM_EXECUTABLE),
            QStringList{QStringLiteral("--link"), simLink(), QStringLiteral("--log"), simLog()} +
                options);
        QVERIFY2(!ReadLine(sim).isEmpty(), sim.readAllStandardError().constData());
        QVERIFY(mapPorts(port, simLink()));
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

    // The installed program as its Start-menu entry (`shortcut`, the window's by default)
    // starts it, through the shell.
    void startFromStartMenu(Child& program, const QString& shortcut = {}) {
        program.setProcessEnvironment(environment_);
        program.setWorkingDirectory(dir_.path());
        program.start(wine_, {QStringLiteral("start"), QStringLiteral("/unix"),
                              shortcut.isEmpty() ? shortcut_ : shortcut});
        QVERIFY2(program.waitForStarted(int(kPatience.count())), qPrintable(program.errorString()));
    }

private slots:
    void initTestCase() {
        program_ = qEnvironmentVariable("VARN_WINDOWS_PROGRAM");
        if (program_.isEmpty())
            QSKIP("no Windows build given in VARN_WINDOWS_PROGRAM (scripts/windows builds one "
                  "and runs this test on it)");
        QVERIFY2(QFileInfo(program_).isFile(), qPrintable(program_));
        installer_ = qEnvironmentVariable("VARN_WINDOWS_INSTALLER");
        QVERIFY2(installer_.isEmpty() || QFileInfo(installer_).isFile(), qPrintable(installer_));
        wine_ = WineTool(QStringLiteral("wine64"));
        wineserver_ = WineTool(QStringLiteral("wineserver"));
        if (wine_.isEmpty() || wineserver_.isEmpty())
            QSKIP("Wine is not installed (scripts/windows installs wine64)");
        for (const char* tool : {"Xvfb", "xdotool", "import", "xclip"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/windows installs it)")
                                     .arg(QString::fromLatin1(tool))));
        QVERIFY(dir_.isValid());

        const QString display = StartScreenServer(xvfb_);
        QVERIFY2(!display.isEmpty(), xvfb_.readAllStandardError().constData());

        environment_ = QProcessEnvironment::systemEnvironment();
        // The Windows program brings its own platform plugin; the tests' offscreen one is not.
        environment_.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment_.remove(QStringLiteral("VARN_COM1"));
        environment_.remove(QStringLiteral("VARN_COM2"));
        // Every Wine process, the prefix's own included, on the virtual X server from the
        // start: a desktop process started without it keeps every window off the screen.
        environment_.insert(QStringLiteral("DISPLAY"), display);
        environment_.insert(QStringLiteral("WINEPREFIX"), prefix());
        // Wine links the user's Documents and Desktop to the home folder: one of the test's own.
        const QString home = dir_.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        environment_.insert(QStringLiteral("HOME"), home);
        environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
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
        const QString log = simLog();
        Child sim;
        startSimulator(sim, QStringLiteral("COM2"),
                       {QStringLiteral("--fault"), QStringLiteral("hangup-after=100")});
        if (QTest::currentTestFailed())
            return;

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

    // What Explorer's Details tab shows of every program of the zip, as binutils' windres
    // reads it back; %1 in a pattern stands for the executable's own name.
    void carriesItsVersionInformation_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("pattern");
        const QString version = QRegularExpression::escape(QStringLiteral(VARN_VERSION));
        QTest::newRow("ProductName")
            << QStringLiteral("ProductName") << QStringLiteral("^Varn Trigger-Scope$");
        QTest::newRow("ProductVersion")
            << QStringLiteral("ProductVersion") << u'^' + version + u'$';
        QTest::newRow("FileVersion") << QStringLiteral("FileVersion") << u'^' + version + u'$';
        QTest::newRow("OriginalFilename")
            << QStringLiteral("OriginalFilename") << QStringLiteral("^%1$");
        QTest::newRow("FileDescription")
            << QStringLiteral("FileDescription") << QStringLiteral("^Varn Trigger-Scope .");
        QTest::newRow("LegalCopyright")
            << QStringLiteral("LegalCopyright") << QStringLiteral("^Copyright \\(C\\) [0-9]{4} .");
        // The numbers Windows compares versions by: the same version, padded to four.
        QTest::newRow("FILEVERSION") << QStringLiteral("FILEVERSION")
                                     << QStringLiteral("^%1, 0$").arg(QString(version).replace(
                                            QStringLiteral("\\."), QStringLiteral(", ")));
    }
    void carriesItsVersionInformation() {
        QFETCH(QString, field);
        QFETCH(QString, pattern);
        const QString windres =
            QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-windres"));
        if (windres.isEmpty())
            QSKIP("x86_64-w64-mingw32-windres is not installed (binutils-mingw-w64-x86-64)");
        const QDir zipped = QFileInfo(program_).dir();
        const QStringList programs = zipped.entryList({QStringLiteral("*.exe")}, QDir::Files);
        QVERIFY(programs.contains(QFileInfo(program_).fileName()));
        for (const QString& name : programs) {
            const QString resources =
                QString::fromUtf8(run(windres, {QStringLiteral("-i"), zipped.filePath(name),
                                                QStringLiteral("-O"), QStringLiteral("rc")}));
            QVERIFY2(resources.contains(QStringLiteral(" VERSIONINFO")),
                     qPrintable(QStringLiteral("no version resource in %1").arg(name)));
            QString value = VersionValue(resources, field);
            if (field == u"FILEVERSION")
                value = QRegularExpression(QStringLiteral("\\n *FILEVERSION ([^\\n]*)\\n"))
                            .match(resources)
                            .captured(1)
                            .trimmed();
            const QString expected = pattern.contains(QStringLiteral("%1"))
                                         ? pattern.arg(QRegularExpression::escape(name))
                                         : pattern;
            QVERIFY2(QRegularExpression(expected).match(value).hasMatch(),
                     qPrintable(QStringLiteral("%1 of %2 is \"%3\"").arg(field, name, value)));
        }
    }

    // A silent install for the current user: the zip's files in the user's programs folder, a
    // Start-menu entry working in a folder of Documents, an entry in Apps and features.
    void installsForTheCurrentUser() {
        if (installer_.isEmpty())
            QSKIP("no installer given in VARN_WINDOWS_INSTALLER (scripts/windows makes one and "
                  "gives it)");
        QVERIFY2(!run(wine_, {installer_, QStringLiteral("/S")}, kPrefixPatience).isNull(),
                 "the silent install failed");
        const QString localAppData = userFolder(QStringLiteral("LOCALAPPDATA"));
        const QString appData = userFolder(QStringLiteral("APPDATA"));
        const QString profile = userFolder(QStringLiteral("USERPROFILE"));
        QVERIFY2(!localAppData.isEmpty() && !appData.isEmpty() && !profile.isEmpty(),
                 "the user's folders are unknown");
        const QString installed = localAppData + kInstalledFolder;

        QStringList zipped = FilesUnder(QFileInfo(program_).path());
        // Explorer opens a .zip itself, as it does the texts.
        for (const QString& file : zipped)
            if (file.startsWith(QStringLiteral("licenses/")) || !file.contains(u'/'))
                QVERIFY2(file.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive) ||
                             file.endsWith(QStringLiteral(".dll")) ||
                             file.endsWith(QStringLiteral(".exe")) ||
                             file.endsWith(QStringLiteral(".zip")),
                         qPrintable(file + QStringLiteral(" opens in no program on Windows")));
        // The programs come with their own source.
        QVERIFY(zipped.contains(QStringLiteral("varn-scope-" VARN_VERSION "-source.zip")));
        zipped.append(kUninstaller);
        zipped.sort();
        QCOMPARE(FilesUnder(unixPath(installed)), zipped);

        const QString shortcut = unixPath(appData + kShortcut);
        const std::optional<ShellLink> link = ReadShellLink(Contents(shortcut));
        QVERIFY2(link, qPrintable(QStringLiteral("no readable shortcut at %1").arg(shortcut)));
        QCOMPARE(link->target.toLower(),
                 (installed + QStringLiteral("\\varn-scope.exe")).toLower());
        QCOMPARE(link->workingFolder.toLower(), (profile + kDataFolder).toLower());
        QVERIFY2(QFileInfo(unixPath(link->workingFolder)).isDir(), "no working folder made");

        QCOMPARE(uninstallValue(QStringLiteral("DisplayName")),
                 QStringLiteral("Varn Trigger-Scope"));
        QCOMPARE(uninstallValue(QStringLiteral("DisplayVersion")), QStringLiteral(VARN_VERSION));
        QCOMPARE(uninstallValue(QStringLiteral("QuietUninstallString")),
                 QStringLiteral("\"%1\\%2\" /S").arg(installed, kUninstaller));
        const QString chooser = unixPath(appData + kChooserShortcut);
        const std::optional<ShellLink> chooserLink = ReadShellLink(Contents(chooser));
        QVERIFY2(chooserLink,
                 qPrintable(QStringLiteral("no readable shortcut at %1").arg(chooser)));
        QCOMPARE(chooserLink->target.toLower(),
                 (installed + QStringLiteral("\\varn-scope.exe")).toLower());
        QCOMPARE(chooserLink->arguments, QStringLiteral("--choose-port"));
        installedFolder_ = unixPath(installed);
        shortcut_ = shortcut;
        chooserShortcut_ = chooser;
        portFile_ = unixPath(appData + kPortFile);
        dataFolder_ = unixPath(link->workingFolder);
    }

    void drawsAndSavesTheBlockTheDeviceSent_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("fromStartMenu");
        QTest::newRow("COM2") << QStringLiteral("COM2") << QString() << false;
        // A USB adapter on COM7, named for COM2 as a user does it.
        QTest::newRow("VARN_COM2=COM7")
            << QStringLiteral("COM7") << QStringLiteral("COM7") << false;
        QTest::newRow("installed, from the Start menu")
            << QStringLiteral("COM2") << QString() << true;
    }
    void drawsAndSavesTheBlockTheDeviceSent() {
        QFETCH(QString, port);
        QFETCH(QString, variable);
        QFETCH(bool, fromStartMenu);
        if (fromStartMenu && shortcut_.isEmpty())
            QSKIP("nothing installed (no installer given, or it failed to install)");
        const QDir folder(fromStartMenu ? dataFolder_ : dir_.path());
        QFile::remove(folder.filePath(QStringLiteral("Output.dat")));
        const QString link = simLink();
        const QString log = simLog();
        Child sim;
        startSimulator(sim, port);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(
            QFileInfo(prefix() + QStringLiteral("/dosdevices/") + port.toLower()).symLinkTarget(),
            link);

        Child program;
        if (fromStartMenu)
            startFromStartMenu(program);
        else
            startProgram(program, variable);
        // The shell starts the entry's program apart from `start`: it ends with the prefix.
        const auto stop = qScopeGuard([&] {
            if (fromStartMenu)
                stopWine();
        });
        // `start` may return once the shell has started the entry's program.
        const bool shown = Await([&] {
            window_ = findWindow(kWindowTitle);
            return !window_.isEmpty() || (!fromStartMenu && program.state() != QProcess::Running);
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
        const QString file = folder.filePath(QStringLiteral("Output.dat"));
        const QByteArray expected = SampleFile(*samples);
        Await([&] { return Contents(file) == expected; });
        QCOMPARE(Contents(file), expected);
        QCOMPARE(Contents(file).count("\r\n"), kSampleCount);
    }

    // The zip's command-line capture in a console session: one block from COM2 into a file,
    // byte for byte what Save writes, and the exit status Windows reports.
    void captureWritesTheBlockTheDeviceSent() {
        const QString capture = this->capture();
        QVERIFY2(QFileInfo(capture).isFile(), qPrintable(capture));
        const QString log = simLog();
        Child sim;
        startSimulator(sim, QStringLiteral("COM2"));
        if (QTest::currentTestFailed())
            return;

        const QString file = dir_.filePath(QStringLiteral("block.dat"));
        QFile::remove(file);
        QProcess client;
        client.setProcessEnvironment(environment_);
        client.setWorkingDirectory(dir_.path());
        client.start(wine_, {capture, QStringLiteral("--port"), QStringLiteral("COM2"),
                             QStringLiteral("--timeout"), QStringLiteral("20"),
                             QStringLiteral("-o"), QStringLiteral("block.dat")});
        QVERIFY2(client.waitForFinished(int(kPrefixPatience.count())), "the capture did not end");
        QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
                 client.readAllStandardError().constData());
        const std::optional<QByteArray> samples = LastFetchedSamples(Contents(log));
        QVERIFY2(samples, "no completed fetch in the simulator's log");
        QCOMPARE(Received(Contents(log)).mid(0, 2), QList<int>({65, 128}));
        QCOMPARE(Contents(file), SampleFile(*samples));
    }

    // The zip's capture draws a saved block as a picture and writes it as a sigrok session,
    // with no port and no zlib of its own beside it.
    void captureConvertsASavedBlock() {
        SampleCodes codes{};
        for (std::size_t i = 0; i < codes.size(); ++i)
            codes[i] = std::uint8_t(i % 256);
        QFile input(dir_.filePath(QStringLiteral("Output.dat")));
        QVERIFY(input.open(QIODevice::WriteOnly));
        input.write(SampleFile(
            QByteArray(reinterpret_cast<const char*>(codes.data()), qsizetype(codes.size()))));
        input.close();
        for (const QString& format : {QStringLiteral("png"), QStringLiteral("sr")}) {
            const QString name = QStringLiteral("converted.") + format;
            QFile::remove(dir_.filePath(name));
            QProcess client;
            client.setProcessEnvironment(environment_);
            client.setWorkingDirectory(dir_.path());
            client.start(wine_, {capture(), QStringLiteral("-i"), QStringLiteral("Output.dat"),
                                 QStringLiteral("-f"), format, QStringLiteral("-o"), name});
            QVERIFY2(client.waitForFinished(int(kPrefixPatience.count())),
                     "the capture did not end");
            QVERIFY2(client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0,
                     client.readAllStandardError().constData());
        }
        QCOMPARE(QImage(dir_.filePath(QStringLiteral("converted.png"))).height(), 273);
        const auto read = ReadBlockFile(dir_.filePath(QStringLiteral("converted.sr")));
        QVERIFY(std::holds_alternative<BlockList>(read));
        QVERIFY(std::get<BlockList>(read).front().samples == codes);
    }

    // The zip's SCPI server on COM2 under Wine, asked by a client of this machine on the
    // loopback address: its identity, and a single block as the device sent it.
    void serverAnswersItsIdentityAndABlock() {
        const QString server =
            QFileInfo(program_).dir().filePath(QStringLiteral("varn-scope-server.exe"));
        QVERIFY2(QFileInfo(server).isFile(), qPrintable(server));
        const QString log = simLog();
        Child sim;
        startSimulator(sim, QStringLiteral("COM2"));
        if (QTest::currentTestFailed())
            return;
        Child process;
        process.setProcessEnvironment(environment_);
        process.setReadChannel(QProcess::StandardError);
        process.start(wine_, {server, QStringLiteral("--port"), QStringLiteral("COM2"),
                              QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        const QRegularExpression serving(QStringLiteral("serving on 127\\.0\\.0\\.1:(\\d+)"));
        QString said;
        QRegularExpressionMatch match;
        QDeadlineTimer deadline(kPrefixPatience);
        while (!(match = serving.match(said)).hasMatch() && !deadline.hasExpired() &&
               process.state() != QProcess::NotRunning) {
            process.waitForReadyRead(100);
            said += QString::fromLocal8Bit(process.readAllStandardError());
        }
        QVERIFY2(match.hasMatch(), qPrintable(said));

        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), quint16(match.captured(1).toUInt()));
        QVERIFY(client.waitForConnected(int(kPatience.count())));
        const auto read = [&client](qint64 count) {
            QDeadlineTimer patience(kPatience);
            while (client.bytesAvailable() < count && !patience.hasExpired())
                client.waitForReadyRead(100);
            return client.read(count);
        };
        client.write("*IDN?\n");
        const QByteArray identity = "Varn,Trigger-Scope,0," VARN_VERSION "\n";
        QCOMPARE(read(identity.size()), identity);
        client.write(":SING;*OPC?;:WAV:DATA?\n");
        QCOMPARE(read(7), QByteArray("1;#3501"));
        const QByteArray samples = read(kSampleCount);
        QCOMPARE(read(1), QByteArray("\n"));
        const std::optional<QByteArray> fetched = LastFetchedSamples(Contents(log));
        QVERIFY2(fetched, "no completed fetch in the simulator's log");
        QCOMPARE(samples, *fetched);
    }

    // The COM ports the prefix maps, as the capture lists them, for people and for scripts:
    // the simulator's terminal on COM5 among them. (Wine's SERIALCOMM map also keeps the ports
    // a session mapped before, COM1 and COM2 here, which the list then shows as well.)
    void listsThePortsThePrefixMaps() {
        Child sim;
        startSimulator(sim, QStringLiteral("COM5"));
        if (QTest::currentTestFailed())
            return;
        const QByteArray text = run(wine_, {capture(), QStringLiteral("--list-ports")});
        QVERIFY2(!text.isNull(), "--list-ports failed");
        qInfo("%s", text.constData());
        QStringList names;
        for (const QByteArray& line : text.split('\n'))
            if (!line.trimmed().isEmpty())
                names << QString::fromUtf8(line.trimmed().split(' ').first());
        QVERIFY2(names.contains(QStringLiteral("COM5")), text.constData());
        const QByteArray json = run(wine_, {capture(), QStringLiteral("--list-ports"),
                                            QStringLiteral("--format"), QStringLiteral("jsonl")});
        QVERIFY2(json.contains("\"name\":\"COM5\""), json.constData());
    }

    // The adapter on COM7 chosen for COM2 in the chooser its Start-menu entry opens, by keyboard
    // alone; then the window the Start menu starts opens it, with no VARN_COM2 anywhere.
    void theChoosersPortIsTheStartMenuWindows() {
        if (chooserShortcut_.isEmpty())
            QSKIP("nothing installed (no installer given, or it failed to install)");
        const QString log = simLog();
        Child sim;
        startSimulator(sim, QStringLiteral("COM7"));
        if (QTest::currentTestFailed())
            return;
        QFile::remove(portFile_);
        // The other tests find COM2 as the prefix maps it.
        const auto forget = qScopeGuard([&] {
            stopWine();
            QFile::remove(portFile_);
        });

        Child chooser;
        startFromStartMenu(chooser, chooserShortcut_);
        QString window;
        QVERIFY2(Await([&] { return !(window = findWindow(kChooserTitle)).isEmpty(); }),
                 "no chooser appeared");
        // The list has the focus: typing a port's name selects it.
        click(window, kBoxCorner);
        xdotool({QStringLiteral("key"), QStringLiteral("c"), QStringLiteral("o"),
                 QStringLiteral("m"), QStringLiteral("7"), QStringLiteral("alt+2")});
        QTest::qWait(500);
        xdotool({QStringLiteral("key"), QStringLiteral("alt+s")});
        QVERIFY2(Await([&] { return Contents(portFile_).contains("COM2=COM7"); }),
                 qPrintable(QStringLiteral("no COM2=COM7 in %1: %2")
                                .arg(portFile_, QString::fromUtf8(Contents(portFile_)))));
        xdotool({QStringLiteral("key"), QStringLiteral("alt+c")});
        QVERIFY2(Await([&] { return findWindow(kChooserTitle).isEmpty(); }),
                 "the chooser stays after Alt+C");

        Child program;
        startFromStartMenu(program);
        QVERIFY2(Await([&] { return !(window_ = findWindow(kWindowTitle)).isEmpty(); }),
                 "no window appeared");
        QVERIFY2(findWindow(kBoxTitle).isEmpty(), "a port error box came up");
        QVERIFY2(Await([&] { return Received(Contents(log)).size() >= 2; }),
                 "no start-up command in the simulator's log");
        QCOMPARE(Received(Contents(log)).mid(0, 2), QList<int>({65, 128}));
    }

    // The uninstaller Apps and features runs takes away what the installer made, and nothing of
    // the user's: a saved Output.dat, and a file put beside the program.
    void uninstallRemovesOnlyWhatItInstalled() {
        if (shortcut_.isEmpty())
            QSKIP("nothing installed (no installer given, or it failed to install)");
        const QString saved = dataFolder_ + QStringLiteral("/Output.dat");
        if (!QFileInfo::exists(saved)) {
            QFile file(saved);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(SampleFile("\x80")) > 0);
        }
        const QByteArray savedBytes = Contents(saved);
        const QString note = QStringLiteral("notes.txt");
        {
            QFile file(installedFolder_ + u'/' + note);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine\r\n") > 0);
        }

        const QString command = uninstallValue(QStringLiteral("QuietUninstallString"));
        const QString quiet = QStringLiteral("\" /S");
        QVERIFY2(command.startsWith(u'"') && command.endsWith(quiet), qPrintable(command));
        QVERIFY2(
            !run(wine_, {command.mid(1, command.size() - 1 - quiet.size()), QStringLiteral("/S")})
                 .isNull(),
            "the silent uninstall failed");
        // The uninstaller goes on from a copy of itself, and returns at once.
        QVERIFY2(
            Await([&] {
                return FilesUnder(installedFolder_) == QStringList{note} &&
                       uninstallValue(QStringLiteral("DisplayName")).isEmpty();
            }),
            qPrintable(QStringLiteral("left: %1").arg(FilesUnder(installedFolder_).join(u' '))));
        QVERIFY2(!QFileInfo::exists(shortcut_), "the Start-menu entry stays");
        QVERIFY2(!QFileInfo::exists(chooserShortcut_), "the chooser's Start-menu entry stays");
        QCOMPARE(FilesUnder(dataFolder_), QStringList{QStringLiteral("Output.dat")});
        QCOMPARE(Contents(saved), savedBytes);
    }
};

QTEST_GUILESS_MAIN(WineProgramTest)
#include "WineProgramTest.moc"
