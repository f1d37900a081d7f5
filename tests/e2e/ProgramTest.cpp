// varn-scope as a user runs it: on an X server of its own, against the simulator process, with
// the mouse on Start and Save.
#include "Launch.h"
#include "ProgramScreen.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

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

    // An X server, the simulator with `simOptions` on COM2, and the program in a folder of its
    // own, up to its window showing the empty grid.
    void startProgram(const QStringList& simOptions = {}) {
        if (const QString tool = ProgramScreen::missingTool(); !tool.isEmpty())
            QSKIP(qPrintable(
                QStringLiteral("%1 is not installed (scripts/test installs it)").arg(tool)));
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        const QString server = screen_.startServer();
        QVERIFY2(server.isEmpty(), qPrintable(server));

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
        // The fetch was not cut short: the program ended it before it ended itself.
        if (duringAFetch)
            QVERIFY(LastFetchedSamples(Contents(log_)));

        // Nothing of its claim on the port is left: a next copy opens it and sends the
        // start-up command at once.
        const auto startups = [&] { return Contents(log_).count("rx 65\nrx 128\n"); };
        QCOMPARE(startups(), 1);
        Child next;
        QProcessEnvironment environment = screen_.program().processEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        next.setProcessEnvironment(environment);
        next.setWorkingDirectory(dir_->path());
        StartProgram(next, QStringLiteral(VARN_SCOPE_EXECUTABLE));
        QVERIFY2(Await([&] { return startups() == 2; }), next.readAllStandardError().constData());
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "ProgramTest.moc"
