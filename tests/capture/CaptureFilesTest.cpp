// varn-scope-capture's files against varn-scope-sim: how it counts and names blocks, what it
// leaves alone, and where it finds out that the blocks cannot go.
#include "CaptureRig.h"

#include "BlockFormats.h"
#include "Launch.h"
#include "SampleFile.h"

#include "SimLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why a file could not be read; empty when it was.
QString Why(const std::variant<BlockList, QString>& read) {
    const auto* reason = std::get_if<QString>(&read);
    return reason ? *reason : QString();
}

} // namespace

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

    // A format of a row or a line per block puts several blocks in one file, which appears
    // whole once the run has ended: never part of it while blocks are still being taken.
    void severalBlocksInOneFile_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("jsonl") << "jsonl";
        QTest::newRow("csv") << "csv";
        QTest::newRow("measurements") << "measurements";
    }
    void severalBlocksInOneFile() {
        QFETCH(QString, format);
        startSimulator();
        const QString file = out(QStringLiteral("run.") + format);
        QProcess capture;
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("-f"), format, QStringLiteral("-o"), file}),
                 0);
        QCOMPARE(outFiles(), QStringList{QFileInfo(file).fileName()});
        awaitFetches(3);
        const QList<QByteArray> fetched = FetchedBlocks(log());
        QCOMPARE(fetched.size(), 3);
        if (format == u"measurements") {
            const QList<QByteArray> rows = Contents(file).split('\n');
            QCOMPARE(rows.size(), 5); // the header, three rows and the end of the last
            for (int i = 1; i <= 3; ++i)
                QVERIFY2(rows[i].startsWith(QByteArray::number(i) + ','), rows[i].constData());
            return;
        }
        const auto read = ReadBlockFile(file);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Why(read)));
        const BlockList& blocks = std::get<BlockList>(read);
        QCOMPARE(blocks.size(), std::size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(blocks[std::size_t(i)].number, i + 1);
            QCOMPARE(SampleFileText(blocks[std::size_t(i)].samples),
                     SampleFileText(Span(fetched[i])));
        }
    }

    // Ctrl-C keeps the blocks taken before it in the one file; a run that fails leaves none,
    // and no file beside it either.
    void severalBlocksInOneFileEnded_data() {
        QTest::addColumn<bool>("interrupted");
        QTest::newRow("Ctrl-C") << true;
        QTest::newRow("the device lost") << false;
    }
    void severalBlocksInOneFileEnded() {
        QFETCH(bool, interrupted);
        startSimulator();
        const QString file = out(QStringLiteral("run.jsonl"));
        QProcess capture;
        startCapture(capture, {QStringLiteral("-n"), QStringLiteral("0"), QStringLiteral("-f"),
                               QStringLiteral("jsonl"), QStringLiteral("--timeout"),
                               QStringLiteral("2"), QStringLiteral("-o"), file});
        QVERIFY(QTest::qWaitFor([&] { return FetchedBlocks(log()).size() >= 2; },
                                int(kPatience.count())));
        QVERIFY2(!QFile::exists(file), "the file appeared before the run ended");
        if (interrupted) {
            ::kill(pid_t(capture.processId()), SIGINT);
        } else {
            sim_->kill();
            sim_->waitForFinished();
        }
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        if (!interrupted) {
            QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
            QCOMPARE(capture.exitCode(), 1);
            QCOMPARE(outFiles(), QStringList());
            return;
        }
        QCOMPARE(capture.exitStatus(), QProcess::CrashExit);
        QCOMPARE(capture.exitCode(), int(SIGINT));
        awaitFetches(2);
        const QList<QByteArray> fetched = FetchedBlocks(log());
        const auto read = ReadBlockFile(file);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Why(read)));
        const BlockList& blocks = std::get<BlockList>(read);
        QCOMPARE(qsizetype(blocks.size()), fetched.size());
        for (qsizetype i = 0; i < fetched.size(); ++i)
            QCOMPARE(SampleFileText(blocks[std::size_t(i)].samples),
                     SampleFileText(Span(fetched[i])));
        QCOMPARE(outFiles(), QStringList{QStringLiteral("run.jsonl")});
    }

    // -o /dev/stdout is standard output, written in place however it was redirected: to a
    // regular file, it is neither refused as existing nor replaced.
    void standardOutputByName() {
        startSimulator();
        const QString file = out(QStringLiteral("redirected.jsonl"));
        QProcess capture;
        capture.setStandardOutputFile(file);
        QCOMPARE(runCapture(capture, {QStringLiteral("-n"), QStringLiteral("2"),
                                      QStringLiteral("-f"), QStringLiteral("jsonl"),
                                      QStringLiteral("-o"), QStringLiteral("/dev/stdout")}),
                 0);
        const auto read = ReadBlockFile(file);
        QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Why(read)));
        QCOMPARE(std::get<BlockList>(read).size(), std::size_t(2));
        QCOMPARE(outFiles(), QStringList{QStringLiteral("redirected.jsonl")});
    }

    // A FIFO named for the output takes every block, its CSV header once, at its reader's pace:
    // a reader that falls behind until the pipe is full holds the capture up, as on standard
    // output, and gets every block once it reads again.
    void severalBlocksIntoAFifo() {
        startSimulator();
        const QByteArray fifo = QFile::encodeName(out(QStringLiteral("blocks.csv")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
        QProcess capture;
        // Some 12 kB a block: far more than the pipe holds.
        startCapture(capture,
                     {QStringLiteral("-n"), QStringLiteral("20"), QStringLiteral("-f"),
                      QStringLiteral("csv"), QStringLiteral("-o"), QFile::decodeName(fifo)});
        // Read nothing until the pipe is full and the capture waits for room.
        int queued = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                ::ioctl(reader, FIONREAD, &queued);
                return queued >= 48 * 1024 || capture.state() == QProcess::NotRunning;
            },
            int(kPatience.count())));
        QCOMPARE(capture.state(), QProcess::Running);
        QByteArray text;
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, got);
                continue;
            }
            if (got == 0 && capture.state() == QProcess::NotRunning)
                break;
            capture.waitForFinished(10);
        }
        ::close(reader);
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        QCOMPARE(capture.exitCode(), 0);
        const auto read = ReadBlocks(text);
        QVERIFY(std::holds_alternative<BlockList>(read));
        QCOMPARE(std::get<BlockList>(read).size(), std::size_t(20));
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

    // A capture whose picture module is not where it looks (a copy of the executable alone, or
    // beside a file that is no library) refuses a picture before it opens the port, naming the
    // file it looked for: no block taken, no file written. The data formats need no module.
    void withoutItsPictureModule_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QString>("reason");
        QTest::newRow("png, no module") << "png" << QByteArray() << "there is no such file";
        QTest::newRow("pdf, no module") << "pdf" << QByteArray() << "there is no such file";
        QTest::newRow("svg, a text for the module") << "svg" << QByteArray("not a library\n") << "";
        QTest::newRow("csv, no module") << "csv" << QByteArray() << "";
    }
    void withoutItsPictureModule() {
        QFETCH(QString, format);
        QFETCH(QByteArray, module);
        QFETCH(QString, reason);
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("alone/bin")));
        const QString alone = path(QStringLiteral("alone/bin/varn-scope-capture"));
        QVERIFY(QFile::copy(kCapture, alone));
        const QString modulePath = QDir::cleanPath(QFileInfo(alone).canonicalPath() +
                                                   QStringLiteral("/" VARN_PICTURES_FROM_PROGRAM));
        if (!module.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(modulePath).path()));
            QFile file(modulePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(module);
        }
        startSimulator();
        const QString file = out(QStringLiteral("block.") + format);
        QProcess capture;
        StartProgram(capture, alone,
                     {QStringLiteral("--port"), link(), QStringLiteral("-f"), format,
                      QStringLiteral("-o"), file});
        QVERIFY(capture.waitForFinished(int(kPatience.count())));
        QCOMPARE(capture.exitStatus(), QProcess::NormalExit);
        const QString error = QString::fromUtf8(capture.readAllStandardError());
        if (FindBlockFormat(format)->kind == FormatKind::Data) {
            QCOMPARE(capture.exitCode(), 0);
            QCOMPARE(error, QString());
            awaitFetches(1);
            const auto read = ReadBlockFile(file);
            QVERIFY2(std::holds_alternative<BlockList>(read), qPrintable(Why(read)));
            const QList<QByteArray> blocks = FetchedBlocks(log());
            QCOMPARE(blocks.size(), 1);
            QVERIFY(std::ranges::equal(std::get<BlockList>(read).front().samples, Span(blocks[0])));
            return;
        }
        QCOMPARE(capture.exitCode(), 1);
        const QString start =
            QStringLiteral("varn-scope-capture: the picture formats need %1: ").arg(modulePath);
        QVERIFY2(error.startsWith(start) && error.endsWith(u'\n') && error.count(u'\n') == 1,
                 qPrintable(error));
        if (!reason.isEmpty())
            QCOMPARE(error.mid(start.size()).chopped(1), reason);
        QCOMPARE(outFiles(), QStringList());
        QVERIFY(FetchedBlocks(log()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CaptureFilesTest)
#include "CaptureFilesTest.moc"
