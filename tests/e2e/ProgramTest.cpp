// varn-scope as a user runs it: on an X server of its own, against the simulator process, with
// the mouse on Start and Save.
#include "Launch.h"
#include "Pty.h"
#include "ScreenRig.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <unistd.h>

class ProgramTest : public QObject {
    Q_OBJECT

private:
    // Declared in this order so that they stop in reverse: the program, the device, the X
    // server.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> sim_;
    std::unique_ptr<Child> program_;
    QProcessEnvironment x11_;
    QString window_;
    QString log_;

    // Runs one X client (xdotool, import) to its end and returns its output.
    QByteArray run(const QString& program, const QStringList& arguments) {
        QProcess client;
        client.setProcessEnvironment(x11_);
        client.start(program, arguments);
        if (!client.waitForFinished(int(kPatience.count())) ||
            client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
            return {};
        return client.readAllStandardOutput();
    }

    void click(QPoint at) {
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"),
                                        window_, QString::number(at.x()), QString::number(at.y()),
                                        QStringLiteral("click"), QStringLiteral("1")});
    }

    // The first visible window of the program's title, if any yet.
    QString findWindow() {
        const QByteArray found =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("^Varn Trigger-Scope$")});
        return QString::fromLatin1(found.split('\n').first());
    }

    QImage plot() {
        const QByteArray png = run(QStringLiteral("import"),
                                   {QStringLiteral("-window"), window_, QStringLiteral("png:-")});
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32).copy(kPlot);
    }

    QString path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

    // An X server, the simulator with `simOptions` on COM2, and the program in a folder of its
    // own, up to its window showing the empty grid.
    void startProgram(const QStringList& simOptions = {}) {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/test installs it)")
                                     .arg(QString::fromLatin1(tool))));
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());

        xvfb_ = std::make_unique<Child>();
        xvfb_->start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-dpi"),
                      QStringLiteral("96"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString display = ReadLine(*xvfb_);
        QVERIFY2(!display.isEmpty(), xvfb_->readAllStandardError().constData());

        const QString link = path("com2");
        log_ = path("bytes.log");
        sim_ = std::make_unique<Child>();
        StartProgram(*sim_, QStringLiteral(VARN_SIM_EXECUTABLE),
                     QStringList{QStringLiteral("--link"), link, QStringLiteral("--log"), log_} +
                         simOptions);
        QVERIFY2(!ReadLine(*sim_).isEmpty(), sim_->readAllStandardError().constData());

        x11_ = QProcessEnvironment::systemEnvironment();
        x11_.insert(QStringLiteral("DISPLAY"), u':' + display);
        program_ = std::make_unique<Child>();
        QProcessEnvironment environment = x11_;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("VARN_COM2"), link);
        // Never a real port of this machine, should COM2 fail.
        environment.insert(QStringLiteral("VARN_COM1"), path("no-com1"));
        program_->setProcessEnvironment(environment);
        program_->setWorkingDirectory(dir_->path());
        StartProgram(*program_, QStringLiteral(VARN_SCOPE_EXECUTABLE));
        QVERIFY2(program_->waitForStarted(int(kPatience.count())),
                 qPrintable(program_->errorString()));

        const bool shown = Await([&] {
            window_ = findWindow();
            return !window_.isEmpty() || program_->state() != QProcess::Running;
        });
        QVERIFY2(shown && !window_.isEmpty(), program_->readAllStandardError().constData());
        QVERIFY2(Await([&] { return ShowsEmptyGrid(plot()); }), "no empty grid on the plot");
    }

private slots:
    void cleanup() {
        program_.reset();
        sim_.reset();
        xvfb_.reset();
        dir_.reset();
    }

    void drawsAndSavesTheBlockTheDeviceSent() {
        startProgram();
        if (QTest::currentTestFailed() || !program_)
            return;

        click(kStartButton);
        std::optional<QByteArray> samples;
        QVERIFY2(Await([&] { return (samples = LastFetchedSamples(Contents(log_))).has_value(); }),
                 "no completed fetch in the simulator's log");
        const QString curve = AwaitCurve([&] { return plot(); }, *samples);
        QVERIFY2(curve.isEmpty(), qPrintable(curve));

        click(kSaveButton);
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
        if (QTest::currentTestFailed() || !program_) {
            ::close(writeEnd);
            return;
        }
        QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(writeEnd), path("Output.dat")));
        click(kSaveButton);
        QString box;
        const bool shown = Await([&] {
            box =
                QString::fromLatin1(run(QStringLiteral("xdotool"),
                                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^varn-scope$")})
                                        .split('\n')
                                        .first());
            return !box.isEmpty() || program_->state() != QProcess::Running;
        });
        ::close(writeEnd);
        QVERIFY2(shown && program_->state() == QProcess::Running,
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
        if (QTest::currentTestFailed() || !program_)
            return;

        if (duringAFetch) {
            click(kStartButton);
            QVERIFY2(Await([&] { return Contents(log_).contains("\nrx 114\n"); }),
                     "no fetch began");
        }
        QVERIFY(!LastFetchedSamples(Contents(log_)));
        run(QStringLiteral("xdotool"), {QStringLiteral("windowclose"), window_});

        QVERIFY2(program_->waitForFinished(int(kPatience.count())),
                 "the program lives on without its window");
        QCOMPARE(program_->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program_->exitCode(), 0);
        // The fetch was not cut short: the program ended it before it ended itself.
        if (duringAFetch)
            QVERIFY(LastFetchedSamples(Contents(log_)));

        // Nothing of its claim on the port is left: not the terminal's exclusive-use flag, which
        // the simulator's end would otherwise keep for it, and a next copy opens it and sends
        // the start-up command at once.
        const std::optional<bool> leftExclusive =
            TerminalExclusive(QFile::symLinkTarget(path("com2")));
        const auto startups = [&] { return Contents(log_).count("rx 65\nrx 128\n"); };
        QCOMPARE(startups(), 1);
        Child next;
        QProcessEnvironment environment = program_->processEnvironment();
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
