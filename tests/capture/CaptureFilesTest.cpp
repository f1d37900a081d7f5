// varn-scope-capture's files against varn-scope-sim: how it counts and names blocks, what it
// leaves alone, and where it finds out that the blocks cannot go.
#include "CaptureRig.h"

#include "SampleFile.h"

#include "SimLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <unistd.h>

class CaptureFilesTest : public QObject, private CaptureRig {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // A pattern numbers the blocks from 1; every file is one whole block, nothing else is left.
    void patternNumbersEveryBlock() {
        startSimulator();
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), out(QStringLiteral("block-%04d.dat"))}),
                 0);
        QCOMPARE(outFiles(), (QStringList{"block-0001.dat", "block-0002.dat", "block-0003.dat"}));
        awaitFetches(3);
        const QList<QByteArray> blocks = FetchedBlocks(log());
        QCOMPARE(blocks.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(Contents(out(QStringLiteral("block-%1.dat").arg(i + 1, 4, 10, QChar(u'0')))),
                     SampleFileText(Span(blocks[i])));
    }

    // An existing file stays as it was unless --force, and then the device is not even armed.
    void existingFiles_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("one file") << "samples.dat" << 1 << false << 1;
        QTest::newRow("one file, --force") << "samples.dat" << 1 << true << 0;
        QTest::newRow("the second name of a pattern") << "samples-%d.dat" << 2 << false << 1;
        QTest::newRow("the second name of a pattern, --force")
            << "samples-%d.dat" << 2 << true << 0;
    }
    void existingFiles() {
        QFETCH(QString, pattern);
        QFETCH(int, count);
        QFETCH(bool, force);
        QFETCH(int, exitCode);
        startSimulator();
        const QString existing = out(count == 1 ? pattern : QString(pattern).replace("%d", "2"));
        {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("mine\n");
        }
        QStringList arguments{QStringLiteral("-n"), QString::number(count), QStringLiteral("-o"),
                              out(pattern)};
        if (force)
            arguments << QStringLiteral("--force");
        QProcess capture;
        QCOMPARE(runCapture(capture, arguments), exitCode);
        if (exitCode == 0) {
            awaitFetches(1);
            QCOMPARE(Contents(existing), SampleFileText(Span(FetchedBlocks(log()).last())));
            return;
        }
        const QByteArray errors = capture.readAllStandardError();
        QVERIFY2(errors.contains("exists already; --force replaces it"), errors.constData());
        QCOMPARE(Contents(existing), QByteArray("mine\n"));
        QCOMPARE(outFiles(), QStringList{QFileInfo(existing).fileName()});
        QVERIFY2(!Contents(log()).contains("rx 112"), "the device was armed");
    }

    // A character device takes any number of blocks under its one name.
    void manyBlocksIntoADevice() {
        startSimulator();
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-o"), QStringLiteral("/dev/null")}),
                 0);
        awaitFetches(3);
        QCOMPARE(FetchedBlocks(log()).size(), 3);
    }

    // Where the blocks cannot go is found before the port is opened: nothing is sent.
    void outputCheckedBeforeThePort_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder")
            << QStringList{"-o", "nowhere/b.dat"} << "nowhere\" does not exist";
        QTest::newRow("missing folder of a pattern")
            << QStringList{"-n", "2", "-o", "nowhere/b-%d.dat"} << "nowhere\" does not exist";
        QTest::newRow("a folder, even with --force")
            << QStringList{"-o", "out", "--force"} << "is a folder; --force replaces files";
        QTest::newRow("read-only folder") << QStringList{"-o", "locked/b.dat"} << "not writable";
    }
    void outputCheckedBeforeThePort() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("locked")));
        QVERIFY(QFile::setPermissions(path(QStringLiteral("locked")),
                                      QFile::ReadOwner | QFile::ExeOwner));
        if (arguments.contains(QStringLiteral("locked/b.dat")) &&
            QFileInfo(path(QStringLiteral("locked"))).isWritable())
            QSKIP("this user writes into a read-only folder");
        startSimulator();
        QProcess capture;
        capture.setWorkingDirectory(dir_->path());
        QCOMPARE(runCapture(capture, arguments), 1);
        const QString errors = QString::fromLocal8Bit(capture.readAllStandardError());
        QVERIFY2(errors.contains(message), qPrintable(errors));
        QVERIFY2(Contents(log()).isEmpty(), "the port was used");
    }

    // The pattern's names are matched against what the folder holds, not tried one by one: a
    // count of billions starts at once, finds a file far down the count, and ends on a signal.
    void hugeCount_data() {
        QTest::addColumn<bool>("farFileExists");
        QTest::newRow("nothing in the way") << false;
        QTest::newRow("block 2000000000 exists") << true;
    }
    void hugeCount() {
        QFETCH(bool, farFileExists);
        if (farFileExists) {
            QFile far(out(QStringLiteral("big-2000000000.dat")));
            QVERIFY(far.open(QIODevice::WriteOnly));
        }
        startSimulator();
        QProcess capture;
        const QStringList arguments{QStringLiteral("-n"), QStringLiteral("2147483647"),
                                    QStringLiteral("-o"), out(QStringLiteral("big-%d.dat"))};
        if (farFileExists) {
            QCOMPARE(runCapture(capture, arguments), 1);
            QVERIFY(capture.readAllStandardError().contains("big-2000000000.dat\" exists already"));
            return;
        }
        startCapture(capture, arguments);
        QVERIFY(QTest::qWaitFor([&] { return written(QStringLiteral("big-")) > 0; },
                                int(kPatience.count())));
        ::kill(pid_t(capture.processId()), SIGTERM);
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitCode(), int(SIGTERM));
    }
};

QTEST_GUILESS_MAIN(CaptureFilesTest)
#include "CaptureFilesTest.moc"
