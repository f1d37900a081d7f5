// The sample file's exact bytes; that a failed save keeps the earlier file and leaves no partial
// one; and that a save never replaces what is not a regular file nor breaks a link.
#include "SampleFile.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif
#ifdef Q_OS_UNIX
#include "Pty.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Block = std::array<std::uint8_t, 501>;

Block Counting() {
    Block block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i % 256);
    return block;
}

QByteArray Lines(const Block& block) {
    QByteArray text;
    for (const std::uint8_t value : block)
        text += QByteArray::fromStdString(std::to_string(value)) + "\r\n";
    return text;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// Everything under a folder: each entry's relative path with its content, a link's target,
// or a mark for a folder or another kind of file.
using Tree = QMap<QString, QByteArray>;

Tree Snapshot(const QString& folder) {
    Tree tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray& entry = tree[QDir(folder).relativeFilePath(path)];
        if (info.isSymLink())
            entry = "link to " + QFile::encodeName(info.symLinkTarget());
        else if (info.isDir())
            entry = "folder";
        else if (info.isFile())
            entry = ReadAll(path);
        else
            entry = "special";
    }
    return tree;
}

#ifdef Q_OS_UNIX
ino_t Inode(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// The kind of file at `path` (S_IFREG, S_IFCHR, S_IFIFO, ...), through any links.
mode_t FileType(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// A folder nobody may create files in, for as long as the object lives. A process running as
// root passes by permission bits, so it sets aside its right to do that in the meantime.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder)
        : folder_(folder) {
        QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
#ifdef Q_OS_LINUX
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (::syscall(SYS_capget, &header_, saved_.data()) == 0 &&
            (saved_[0].effective & (1u << CAP_DAC_OVERRIDE)) != 0) {
            auto reduced = saved_;
            reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
            restore_ = ::syscall(SYS_capset, &header_, reduced.data()) == 0;
        }
#endif
    }
    ~ReadOnlyFolder() {
#ifdef Q_OS_LINUX
        if (restore_)
            ::syscall(SYS_capset, &header_, saved_.data());
#endif
        QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether this process really cannot create a file in it.
    bool holds() const {
        QFile probe(QDir(folder_).filePath(QStringLiteral("probe")));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    QString folder_;
#ifdef Q_OS_LINUX
    __user_cap_header_struct header_{};
    std::array<__user_cap_data_struct, 2> saved_{};
    bool restore_ = false;
#endif
};

// Files of this process cannot grow beyond `bytes` while the object lives; a write past that
// fails with an error instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool set() const { return set_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
    bool set_ = false;
};
#endif

// What makes a save impossible.
enum class Obstacle {
    ReadOnlyFolder,
    ReadOnlyFileAndFolder,
    FolderIsAFile,
    FileIsAFolder,
    NoFolder
};

} // namespace

Q_DECLARE_METATYPE(Block)
Q_DECLARE_METATYPE(Obstacle)

class SampleFileTest : public QObject {
    Q_OBJECT

private slots:
    void content_data();
    void content();
    void savingTwiceGivesIdenticalFiles();
    void refused_data();
    void refused();
    void failingPartWay_data();
    void failingPartWay();
    void writableFileInAReadOnlyFolder();
    void linkToAFile_data();
    void linkToAFile();
    void intoWhatIsNotAFile_data();
    void intoWhatIsNotAFile();
    void fifoThatNobodyReads();
    void workingFolderDeleted();
    void keptWhenMadeDuringTheWrite();
};

void SampleFileTest::content_data() {
    QTest::addColumn<Block>("block");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<qsizetype>("size");

    QTest::newRow("counting") << Counting() << Lines(Counting()) << qsizetype{2285};
    QTest::newRow("all zero before any fetch")
        << Block{} << QByteArray("0\r\n").repeated(501) << qsizetype{1503};
}

// Saved as the window does, by name into the current folder, over a longer earlier file.
void SampleFileTest::content() {
    QFETCH(Block, block);
    QFETCH(QByteArray, expected);
    QFETCH(qsizetype, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(WriteAll(QStringLiteral("Output.dat"), QByteArray(5000, 'x')));
    const std::optional<QString> error = WriteSampleFile(QStringLiteral("Output.dat"), block);
    QDir::setCurrent(previous);

    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    const QByteArray written = ReadAll(dir.filePath(QStringLiteral("Output.dat")));
    QCOMPARE(written.size(), size);
    QCOMPARE(written, expected);
    QCOMPARE(written.count("\r\n"), 501);
    QCOMPARE(written.count('\n'), 501);
    QVERIFY(written.endsWith("\r\n"));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
}

void SampleFileTest::savingTwiceGivesIdenticalFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    const Block block = Counting();
    QVERIFY(!WriteSampleFile(path, block));
    const QByteArray first = ReadAll(path);
    QVERIFY(!WriteSampleFile(path, block));
    QCOMPARE(ReadAll(path), first);
    QCOMPARE(block, Counting());
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
}

void SampleFileTest::refused_data() {
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only folder, no file yet")
        << Obstacle::ReadOnlyFolder << QStringLiteral("Permission denied");
    QTest::newRow("read-only file in a read-only folder")
        << Obstacle::ReadOnlyFileAndFolder << QStringLiteral("Permission denied");
    // The reason comes from the system in its own words here, so it is not compared.
    QTest::newRow("folder is a regular file") << Obstacle::FolderIsAFile << QString();
    QTest::newRow("a folder named Output.dat") << Obstacle::FileIsAFolder << QString();
    QTest::newRow("no such folder") << Obstacle::NoFolder << QStringLiteral("does not exist");
}

// A save that cannot be made reports the file and the reason, and changes nothing.
void SampleFileTest::refused() {
#ifdef Q_OS_UNIX
    QFETCH(Obstacle, obstacle);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = QDir(folder).filePath(QStringLiteral("Output.dat"));
    const QByteArray earlier = Lines(Counting());
    switch (obstacle) {
    case Obstacle::ReadOnlyFolder:
        QVERIFY(QDir().mkdir(folder));
        break;
    case Obstacle::ReadOnlyFileAndFolder:
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(WriteAll(path, earlier));
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        break;
    case Obstacle::FolderIsAFile:
        QVERIFY(WriteAll(folder, earlier));
        break;
    case Obstacle::FileIsAFolder:
        QVERIFY(QDir().mkpath(path));
        QVERIFY(WriteAll(QDir(path).filePath(QStringLiteral("inside")), earlier));
        break;
    case Obstacle::NoFolder:
        reason = QStringLiteral("the folder \"%1\" does not exist").arg(Shown(folder));
        break;
    }
    const Tree before = Snapshot(dir.path());

    std::optional<QString> error;
    {
        std::optional<ReadOnlyFolder> readOnly;
        if (obstacle == Obstacle::ReadOnlyFolder || obstacle == Obstacle::ReadOnlyFileAndFolder) {
            readOnly.emplace(folder);
            if (!readOnly->holds())
                QSKIP("This process may create files in a read-only folder.");
        }
        error = WriteSampleFile(path, Block{});
    }
    QCOMPARE(Snapshot(dir.path()), before);
    QVERIFY(error);
    QVERIFY2(error->contains(Shown(path)), qPrintable(*error));
    QVERIFY2(error->contains(reason), qPrintable(*error));
#else
    QSKIP("Needs POSIX file permissions.");
#endif
}

// A writable file in a folder where no file may be created is rewritten where it is.
void SampleFileTest::writableFileInAReadOnlyFolder() {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    QVERIFY(WriteAll(path, QByteArray(5000, 'x')));
    const ino_t inode = Inode(path);

    std::optional<QString> error;
    {
        const ReadOnlyFolder readOnly(dir.path());
        if (!readOnly.holds())
            QSKIP("This process may create files in a read-only folder.");
        error = WriteSampleFile(path, Counting());
    }
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(ReadAll(path), Lines(Counting()));
    QCOMPARE(Inode(path), inode);
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
#else
    QSKIP("Needs POSIX file permissions.");
#endif
}

void SampleFileTest::linkToAFile_data() {
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("target beside the link") << false;
    QTest::newRow("target in another folder") << true;
}

// A symbolic link stays a link; the file it points to gets the samples.
void SampleFileTest::linkToAFile() {
#ifdef Q_OS_UNIX
    QFETCH(bool, elsewhere);
    QTemporaryDir dir;
    QTemporaryDir other;
    QVERIFY(dir.isValid() && other.isValid());
    const QString target =
        elsewhere ? other.filePath(QStringLiteral("samples.txt")) : QStringLiteral("samples.txt");
    const QString link = dir.filePath(QStringLiteral("Output.dat"));
    const QString targetPath = QDir(dir.path()).absoluteFilePath(target);
    QVERIFY(WriteAll(targetPath, QByteArray(5000, 'x')));
    QVERIFY(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) ==
            0);
    const Tree before = Snapshot(dir.path());
    const Tree beforeOther = Snapshot(other.path());

    const std::optional<QString> error = WriteSampleFile(link, Counting());
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(ReadAll(targetPath), Lines(Counting()));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFile::symLinkTarget(link), targetPath);
    if (elsewhere) {
        QCOMPARE(Snapshot(dir.path()), before);
        QCOMPARE(Entries(other.path()), QStringList{QStringLiteral("samples.txt")});
    } else {
        QCOMPARE(Entries(dir.path()),
                 (QStringList{QStringLiteral("Output.dat"), QStringLiteral("samples.txt")}));
    }
#else
    QSKIP("Needs symbolic links.");
#endif
}

void SampleFileTest::intoWhatIsNotAFile_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("linked");
    QTest::newRow("link to a terminal") << true << true;
    QTest::newRow("link to a FIFO") << false << true;
    QTest::newRow("a FIFO named Output.dat") << false << false;
}

// A device or a FIFO is written into, never replaced by a regular file.
void SampleFileTest::intoWhatIsNotAFile() {
#ifdef Q_OS_UNIX
    QFETCH(bool, terminal);
    QFETCH(bool, linked);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    const QByteArray expected = Lines(Counting());

    std::optional<Pty> pty;
    QString target = path;
    int reader = -1;
    if (terminal) {
        pty.emplace();
        target = pty->devicePath();
    } else {
        if (linked)
            target = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
        reader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }
    if (linked)
        QVERIFY(::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(path).constData()) == 0);
    const Tree before = Snapshot(dir.path());
    const mode_t kind = FileType(target);

    const std::optional<QString> error = WriteSampleFile(path, Counting());
    QByteArray received;
    if (pty) {
        received = pty->read(int(expected.size()));
    } else {
        QByteArray chunk(int(expected.size()) + 1, '\0');
        const ssize_t got = ::read(reader, chunk.data(), size_t(chunk.size()));
        ::close(reader);
        received = chunk.left(int(std::max<ssize_t>(got, 0)));
    }
    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    QCOMPARE(received, expected);
    QCOMPARE(FileType(target), kind);
    QCOMPARE(Snapshot(dir.path()), before);
#else
    QSKIP("Needs FIFOs and pseudo-terminals.");
#endif
}

// A FIFO that nobody reads fails the save at once rather than waiting for a reader.
void SampleFileTest::fifoThatNobodyReads() {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    const std::optional<QString> error = WriteSampleFile(path, Counting());
    QVERIFY(error);
    QVERIFY2(error->contains(Shown(path)), qPrintable(*error));
    QVERIFY2(error->contains(QStringLiteral("no program is reading from it")), qPrintable(*error));
    QVERIFY(S_ISFIFO(FileType(path)));
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
#else
    QSKIP("Needs FIFOs.");
#endif
}

// Saved by name as the window does, after the working folder was deleted: the message names
// the folder that is gone.
void SampleFileTest::workingFolderDeleted() {
#ifdef Q_OS_LINUX
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString gone = dir.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(gone));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(gone));
    QVERIFY(QDir().rmdir(gone));
    const std::optional<QString> error = WriteSampleFile(QStringLiteral("Output.dat"), Counting());
    QDir::setCurrent(previous);

    QVERIFY(error);
    QVERIFY2(error->contains(QStringLiteral("the working folder \"%1\" no longer exists")
                                 .arg(QDir::toNativeSeparators(gone))),
             qPrintable(*error));
    QVERIFY(Entries(dir.path()).isEmpty());
#else
    QSKIP("Only Linux still names a deleted working folder.");
#endif
}

// The disk refuses further bytes halfway through the file. Written beside it and swapped in,
// the earlier file stays as it was; rewritten in place, it cannot, and the message says so.
void SampleFileTest::failingPartWay_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("beside the file") << false;
    QTest::newRow("in place, in a read-only folder") << true;
}
void SampleFileTest::failingPartWay() {
#ifdef Q_OS_UNIX
    QFETCH(bool, inPlace);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    QVERIFY(!WriteSampleFile(path, Counting()));
    const QByteArray earlier = ReadAll(path);

    Block full{};
    full.fill(255);
    std::optional<QString> error;
    {
        std::optional<ReadOnlyFolder> readOnly;
        if (inPlace) {
            readOnly.emplace(dir.path());
            if (!readOnly->holds())
                QSKIP("This process may create files in a read-only folder.");
        }
        const FileSizeLimit limit(1000);
        if (!limit.set())
            QSKIP("Cannot limit the size of files.");
        error = WriteSampleFile(path, full);
    }
    QVERIFY(error);
    QVERIFY2(error->contains(Shown(path)), qPrintable(*error));
    if (inPlace)
        QVERIFY2(error->contains(QStringLiteral("incomplete")), qPrintable(*error));
    else
        QCOMPARE(ReadAll(path), earlier);
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
#else
    QSKIP("Needs a file size limit.");
#endif
}

// Told to keep an existing file, the write keeps one that appears while the new file is being
// written, however late: the step that gives the new file its name refuses a taken one. The
// test's file is made while the write runs; when the write gave its name first (the test's
// file then cannot be made), a longer write is tried.
void SampleFileTest::keptWhenMadeDuringTheWrite() {
    constexpr qsizetype kLongestText = qsizetype(128) << 20;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("samples.dat"));
    for (qsizetype size = qsizetype(1) << 20; size <= kLongestText; size *= 4) {
        const QByteArray text(size, 'x');
        std::optional<QString> result;
        std::thread writer([&] { result = WriteWholeFile(target, text, ExistingFile::Keep); });
        QFile mine(target);
        const bool made =
            mine.open(QIODevice::WriteOnly | QIODevice::NewOnly) && mine.write("mine\n") == 5;
        mine.close();
        writer.join();
        if (!made) {
            QVERIFY2(!result, qPrintable(result.value_or(QString())));
            QVERIFY(QFile::remove(target));
            continue;
        }
        QVERIFY2(result && result->contains(QStringLiteral("exists already")),
                 qPrintable(result.value_or(QStringLiteral("replaced"))));
        QFile kept(target);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine\n"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"samples.dat"});
        return;
    }
    QSKIP("every write gave its name before the test could make its file");
}

QTEST_GUILESS_MAIN(SampleFileTest)
#include "SampleFileTest.moc"
