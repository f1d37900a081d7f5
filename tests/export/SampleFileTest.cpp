// The sample file's exact bytes, and that a failed save keeps the earlier file and leaves no
// partial one.
#include "SampleFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#ifdef Q_OS_LINUX
#include <linux/capability.h>
#include <sys/syscall.h>
#endif
#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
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

#ifdef Q_OS_UNIX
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

} // namespace

Q_DECLARE_METATYPE(Block)

class SampleFileTest : public QObject {
    Q_OBJECT

private slots:
    void content_data();
    void content();
    void savingTwiceGivesIdenticalFiles();
    void unwritable_data();
    void unwritable();
    void failingPartWay();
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

void SampleFileTest::unwritable_data() {
    QTest::addColumn<bool>("folderIsAFile");
    QTest::addColumn<QString>("reason");
    QTest::newRow("read-only folder") << false << QStringLiteral("Permission denied");
    // The reason comes from the system in its own words here, so it is not compared.
    QTest::newRow("folder is a regular file") << true << QString();
}

// A save that cannot even start reports the file and the reason, and changes nothing.
void SampleFileTest::unwritable() {
#ifdef Q_OS_UNIX
    QFETCH(bool, folderIsAFile);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString path = QDir(folder).filePath(QStringLiteral("Output.dat"));
    const QByteArray earlier = Lines(Counting());
    std::optional<QString> error;
    if (folderIsAFile) {
        QVERIFY(WriteAll(folder, earlier));
        error = WriteSampleFile(path, Block{});
        QCOMPARE(ReadAll(folder), earlier);
        QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("data")});
    } else {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(WriteAll(path, earlier));
        {
            const ReadOnlyFolder readOnly(folder);
            if (!readOnly.holds())
                QSKIP("This process may create files in a read-only folder.");
            error = WriteSampleFile(path, Block{});
        }
        QCOMPARE(ReadAll(path), earlier);
        QCOMPARE(Entries(folder), QStringList{QStringLiteral("Output.dat")});
    }
    QVERIFY(error);
    QVERIFY2(error->contains(Shown(path)), qPrintable(*error));
    QVERIFY2(error->contains(reason), qPrintable(*error));
#else
    QSKIP("Needs POSIX file permissions.");
#endif
}

// The disk refuses further bytes halfway through the file: the earlier file stays as it was.
void SampleFileTest::failingPartWay() {
#ifdef Q_OS_UNIX
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Output.dat"));
    QVERIFY(!WriteSampleFile(path, Counting()));
    const QByteArray earlier = ReadAll(path);

    Block full{};
    full.fill(255);
    std::optional<QString> error;
    {
        const FileSizeLimit limit(1000);
        if (!limit.set())
            QSKIP("Cannot limit the size of files.");
        error = WriteSampleFile(path, full);
    }
    QVERIFY(error);
    QVERIFY2(error->contains(Shown(path)), qPrintable(*error));
    QCOMPARE(ReadAll(path), earlier);
    QCOMPARE(Entries(dir.path()), QStringList{QStringLiteral("Output.dat")});
#else
    QSKIP("Needs a file size limit.");
#endif
}

QTEST_GUILESS_MAIN(SampleFileTest)
#include "SampleFileTest.moc"
