// varn-scope as a user runs it: on an X server of its own, against the simulator process, with
// the mouse on Start and Save.
#include "Launch.h"
#include "ProgramScreen.h"
#include "Pty.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <unistd.h>

class ProgramTest : public QObject {
    Q_OBJECT

private:
    // Declared in this order so that they stop in reverse: the program and its X server, then
    // the device.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Child> sim_;
    ProgramScreen screen_;
    QString log_;

    QString path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

    // An X server (with `windowManager` on it, if any), the simulator with `simOptions` on
    // COM2, and the program in a folder of its own, up to its window showing the empty grid.
    void startProgram(const QStringList& simOptions = {}, const QString& windowManager = {}) {
        if (const QString tool = ProgramScreen::missingTool(); !tool.isEmpty())
            QSKIP(qPrintable(
                QStringLiteral("%1 is not installed (scripts/test installs it)").arg(tool)));
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString server = screen_.startServer();
        QVERIFY2(server.isEmpty(), qPrintable(server));
        if (!windowManager.isEmpty()) {
            const QString managed = screen_.startWindowManager(windowManager);
            QVERIFY2(managed.isEmpty(), qPrintable(managed));
        }

        const QString link = path("com2");
        log_ = path("bytes.log");
        sim_ = std::make_unique<Child>();
        StartProgram(*sim_, QStringLiteral(VARN_SIM_EXECUTABLE),
                     QStringList{QStringLiteral("--link"), link, QStringLiteral("--log"), log_} +
                         simOptions);
        QVERIFY2(!ReadLine(*sim_).isEmpty(), sim_->readAllStandardError().constData());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VARN_COM2"), link);
        // Never a real port of this machine, should COM2 fail.
        environment.insert(QStringLiteral("VARN_COM1"), path("no-com1"));
        const QString shown =
            screen_.startProgram(QStringLiteral(VARN_SCOPE_EXECUTABLE), environment, dir_->path());
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY2(Await([&] { return ShowsEmptyGrid(screen_.plot()); }),
                 "no empty grid on the plot");
    }

private slots:
    void cleanup() {
        screen_.stop();
        sim_.reset();
        dir_.reset();
    }

    // Under a window manager the layout's place and size are the window's outer ones, its
    // frame included, whenever the manager puts the frame around it.
    void framedByAWindowManagerTheLayoutIsTheOuterFrame() {
        const QString manager = QStringLiteral("openbox");
        if (QStandardPaths::findExecutable(manager).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
            QSKIP("openbox or xwininfo is not installed (scripts/test installs them)");
        startProgram({}, manager);
        if (QTest::currentTestFailed() || !sim_)
            return;
        QRect outer;
        const auto frameOf = [&] {
            const QList<QByteArray> extents =
                screen_
                    .run(QStringLiteral("xprop"), {QStringLiteral("-id"), screen_.window(),
                                                   QStringLiteral("_NET_FRAME_EXTENTS")})
                    .split('=')
                    .last()
                    .split(',');
            const QString info = QString::fromLatin1(
                screen_.run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), screen_.window()}));
            const auto field = [&](const char* name) {
                const QRegularExpression line(QStringLiteral("%1: +(-?\\d+)").arg(name));
                return line.match(info).captured(1).toInt();
            };
            if (extents.size() != 4)
                return false;
            const int left = extents[0].trimmed().toInt(), right = extents[1].trimmed().toInt();
            const int top = extents[2].trimmed().toInt(), bottom = extents[3].trimmed().toInt();
            outer =
                QRect(field("Absolute upper-left X") - left, field("Absolute upper-left Y") - top,
                      field("Width") + left + right, field("Height") + top + bottom);
            return outer == QRect(Layout::kWindowPosition, Layout::kWindowSize);
        };
        QVERIFY2(Await(frameOf), qPrintable(QStringLiteral("the outer frame is %1,%2 %3x%4")
                                                .arg(outer.x())
                                                .arg(outer.y())
                                                .arg(outer.width())
                                                .arg(outer.height())));
    }

    void drawsAndSavesTheBlockTheDeviceSent() {
        startProgram();
        if (QTest::currentTestFailed() || !sim_)
            return;

        screen_.click(kStartButton);
        std::optional<QByteArray> samples;
        QVERIFY2(Await([&] { return (samples = LastFetchedSamples(Contents(log_))).has_value(); }),
                 "no completed fetch in the simulator's log");
        const QString curve = AwaitCurve([&] { return screen_.plot(); }, *samples);
        QVERIFY2(curve.isEmpty(), qPrintable(curve));

        screen_.click(kSaveButton);
        const QString file = path("Output.dat");
        const QByteArray expected = SampleFile(*samples);
        Await([&] { return Contents(file) == expected; });
        QCOMPARE(Contents(file), expected);
    }

    // A save into a pipe whose reader went away, as into a FIFO whose reader ended: the write
    // fails, and the program says so instead of dying of SIGPIPE.
    void saveIntoAPipeWithoutReaderIsReported() {
        // Only the write end is left, and every child inherits it, so the program's own
        // /proc/self/fd names it; opened through there, a pipe without readers opens at once.
        int ends[2];
        QCOMPARE(::pipe(ends), 0);
        ::close(ends[0]);
        startProgram();
        const int writeEnd = ends[1];
        if (QTest::currentTestFailed() || !sim_) {
            ::close(writeEnd);
            return;
        }
        QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(writeEnd), path("Output.dat")));
        screen_.click(kSaveButton);
        QString box;
        const bool shown = Await([&] {
            box = QString::fromLatin1(
                screen_
                    .run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--name"), QStringLiteral("^varn-scope$")})
                    .split('\n')
                    .first());
            return !box.isEmpty() || screen_.program().state() != QProcess::Running;
        });
        ::close(writeEnd);
        QVERIFY2(shown && screen_.program().state() == QProcess::Running,
                 "the program did not survive the save");
        QVERIFY(!box.isEmpty());
    }

    void windowDestroyedFromOutsideEndsTheProgram_data() {
        QTest::addColumn<bool>("duringAFetch");
        QTest::newRow("idle") << false;
        QTest::newRow("during a fetch") << true;
    }
    // Another client destroys the window outright: the program ends, once a fetch under way
    // is over, as when the window is closed.
    void windowDestroyedFromOutsideEndsTheProgram() {
        QFETCH(bool, duringAFetch);
        // Paced slowly, a fetch takes seconds: the window is destroyed in its midst.
        startProgram({QStringLiteral("--baud"), QStringLiteral("2400")});
        if (QTest::currentTestFailed() || !sim_)
            return;

        if (duringAFetch) {
            screen_.click(kStartButton);
            QVERIFY2(Await([&] { return Contents(log_).contains("\nrx 114\n"); }),
                     "no fetch began");
        }
        QVERIFY(!LastFetchedSamples(Contents(log_)));
        screen_.closeWindow();

        QVERIFY2(screen_.program().waitForFinished(int(kPatience.count())),
                 "the program lives on without its window");
        QCOMPARE(screen_.program().exitStatus(), QProcess::NormalExit);
        QCOMPARE(screen_.program().exitCode(), 0);
        // The fetch was not cut short: the program ended it before it ended itself. Its final
        // 0 takes its time on the paced line, so the simulator may log it after the end.
        if (duringAFetch)
            QVERIFY(Await([&] { return LastFetchedSamples(Contents(log_)).has_value(); }));

        // Nothing of its claim on the port is left: not the terminal's exclusive-use flag, which
        // the simulator's end would otherwise keep for it, and a next copy opens it and sends
        // the start-up command at once.
        const std::optional<bool> leftExclusive =
            TerminalExclusive(QFile::symLinkTarget(path("com2")));
        const auto startups = [&] { return Contents(log_).count("rx 65\nrx 128\n"); };
        QCOMPARE(startups(), 1);
        Child next;
        QProcessEnvironment environment = screen_.program().processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        next.setProcessEnvironment(environment);
        next.setWorkingDirectory(dir_->path());
        StartProgram(next, QStringLiteral(VARN_SCOPE_EXECUTABLE));
        QVERIFY2(Await([&] { return startups() == 2; }), next.readAllStandardError().constData());
        if (!leftExclusive)
            QSKIP(kNoExclusiveFlag);
        QVERIFY(!*leftExclusive);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
