// The sample file: one block of samples as lines of decimal text.
#include "SampleFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr std::size_t kLongestLine = 5; // "255" and CR LF

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString FailureMessage(const QString& fileName, const QString& reason) {
    return QStringLiteral("Could not save the samples to \"%1\": %2.")
        .arg(Shown(QFileInfo(fileName).absoluteFilePath()), reason);
}

// Where the deleted working folder was, if the system still says; Linux names it, marked as
// deleted.
QString DeletedWorkingFolder() {
    static const QString kDeletedMark = QStringLiteral(" (deleted)");
    QString folder = QFile::symLinkTarget(QStringLiteral("/proc/self/cwd"));
    if (!folder.endsWith(kDeletedMark))
        return {};
    folder.chop(kDeletedMark.size());
    return folder;
}

// The message for a save that failed with `reason`, naming the folder instead when that is
// what is missing, since the system's reason for that case rarely says so.
QString SaveFailure(const QString& fileName, const QString& reason) {
    const QFileInfo file(fileName);
    if (file.isRelative() && QDir::currentPath().isEmpty()) {
        const QString folder = DeletedWorkingFolder();
        if (folder.isEmpty())
            return QStringLiteral("Could not save the samples to \"%1\": the working folder no "
                                  "longer exists.")
                .arg(Shown(fileName));
        return QStringLiteral("Could not save the samples to \"%1\": the working folder \"%2\" "
                              "no longer exists.")
            .arg(Shown(QDir(folder).filePath(fileName)), Shown(folder));
    }
    const QString folder = file.absolutePath();
    if (!QFileInfo::exists(folder))
        return FailureMessage(
            fileName, QStringLiteral("the folder \"%1\" does not exist").arg(Shown(folder)));
    return FailureMessage(fileName, reason);
}

// Writes all of `text` to an unbuffered device; false with the device's reason on failure.
bool WriteAll(QFileDevice& file, const QByteArray& text) {
    for (qsizetype done = 0; done < text.size();) {
        const qint64 written = file.write(text.constData() + done, text.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Writes all of `text` and closes the file; the device's reason when either failed.
std::optional<QString> WriteAndClose(QFile& file, const QByteArray& text) {
    if (!WriteAll(file, text))
        return file.errorString();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return file.errorString();
    return std::nullopt;
}

#ifdef Q_OS_UNIX
// Writes into what is not a regular file (a device, a FIFO), never creating or replacing
// anything. Opened without waiting, so a FIFO nobody reads fails at once instead of
// freezing the window; a write the other end cannot take now fails the same way.
std::optional<QString> WriteInto(const QString& fileName, const QByteArray& text) {
    const QByteArray path = QFile::encodeName(fileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat status {};
        // For a FIFO the system's "No such device or address" means that nobody reads it.
        if (error == ENXIO && ::stat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode))
            return FailureMessage(fileName, QStringLiteral("no program is reading from it"));
        return FailureMessage(fileName, QString::fromLocal8Bit(std::strerror(error)));
    }
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return FailureMessage(fileName, file.errorString());
    }
    if (const auto reason = WriteAndClose(file, text))
        return FailureMessage(fileName, *reason);
    return std::nullopt;
}
#endif

// Rewrites an existing regular file where it is, for a folder in which no new file can be
// made. When the file cannot be written either, the system's reason for that is the one to
// give. A failure part-way leaves the file incomplete, which the message says.
std::optional<QString> WriteInPlace(const QString& fileName, const QString& target,
                                    const QByteArray& text) {
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return SaveFailure(fileName, file.errorString());
    if (const auto reason = WriteAndClose(file, text))
        return FailureMessage(fileName, *reason + QStringLiteral("; the file is now incomplete"));
    return std::nullopt;
}

// A temporary file beside `fileName` for its new content, with the permissions a file made by
// open() would have: what the umask leaves of rw-rw-rw-.
std::optional<QString> OpenBeside(const QString& fileName, QTemporaryFile& file) {
    const QFileInfo target(fileName);
    file.setFileTemplate(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                         QStringLiteral(".XXXXXX"));
    if (!file.open())
        return SaveFailure(fileName, file.errorString());
#ifdef Q_OS_UNIX
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(file.handle(), 0666 & ~mask);
#endif
    return std::nullopt;
}

// Gives the written temporary file its name by a step that refuses a taken one.
std::optional<QString> PlaceNew(const QString& fileName, QTemporaryFile& file) {
    if (!file.flush())
        return SaveFailure(fileName, file.errorString());
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0)
        return FailureMessage(fileName, QString::fromLocal8Bit(std::strerror(errno)));
#endif
    // Qt's rename of a temporary file refuses a taken name in the step itself (linkat,
    // renameat2 with RENAME_NOREPLACE, MoveFileEx without MOVEFILE_REPLACE_EXISTING).
    if (!file.rename(fileName)) {
        const QFileInfo now(fileName);
        return FailureMessage(fileName, now.exists() || now.isSymLink()
                                            ? QStringLiteral("it exists already")
                                            : file.errorString());
    }
    file.setAutoRemove(false);
    return std::nullopt;
}

// The new file of WriteWholeFile with ExistingFile::Keep: written as a temporary file beside
// it, then given its name by a step that refuses a taken one.
std::optional<QString> WriteNewFile(const QString& fileName, const QByteArray& text) {
    QTemporaryFile file;
    if (auto error = OpenBeside(fileName, file))
        return error;
    if (!WriteAll(file, text))
        return SaveFailure(fileName, file.errorString());
    return PlaceNew(fileName, file);
}

} // namespace

QByteArray SampleFileText(std::span<const std::uint8_t, kSampleFileLines> samples) {
    QByteArray text;
    text.reserve(static_cast<qsizetype>(samples.size() * kLongestLine));
    for (const std::uint8_t value : samples)
        text.append(QByteArray::number(value)).append("\r\n");
    return text;
}

std::optional<QString> WriteSampleFile(const QString& fileName,
                                       std::span<const std::uint8_t, kSampleFileLines> samples) {
    return WriteWholeFile(fileName, SampleFileText(samples));
}

std::optional<QString> WriteWholeFile(const QString& fileName, const QByteArray& text,
                                      ExistingFile existingFile, QStringView what) {
    auto error = WriteWholeFile(fileName, text, existingFile);
    // Every message begins with what was saved, so that is the one part to tell again.
    static const QString kSamplesLead = QStringLiteral("Could not save the samples to ");
    if (error && error->startsWith(kSamplesLead))
        error->replace(0, kSamplesLead.size(), QStringLiteral("Could not save %1 to ").arg(what));
    return error;
}

std::optional<QString> WriteWholeFile(const QString& fileName, const QByteArray& text,
                                      ExistingFile existingFile) {
    const QFileInfo existing(fileName); // through any symbolic links

#ifdef Q_OS_UNIX
    if (existing.exists() && !existing.isFile() && !existing.isDir())
        return WriteInto(fileName, text);
#endif
    if (existingFile == ExistingFile::Keep)
        return WriteNewFile(fileName, text);

    // Opened without QIODevice::Text, so the line ends stay CR LF on every system. Unbuffered,
    // because a buffered QSaveFile takes a write the disk cut short for a complete one and
    // commits the truncated file; written directly, a short write shows, and writing the rest
    // brings out the system's reason.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // No copy can be made beside the file (a folder the user may not write, say), but the
        // file itself may still be writable.
        if (existing.isFile())
            return WriteInPlace(fileName, existing.canonicalFilePath(), text);
        return SaveFailure(fileName, file.errorString());
    }
    if (!WriteAll(file, text) || !file.commit())
        return SaveFailure(fileName, file.errorString());
    return std::nullopt;
}

WholeFileWriter::WholeFileWriter(const QString& fileName, ExistingFile existing)
    : fileName_(fileName)
    , existing_(existing) {}

WholeFileWriter::~WholeFileWriter() = default;

std::optional<QString> WholeFileWriter::open() {
    opened_ = true;
    if (existing_ == ExistingFile::Keep) {
        keeping_ = std::make_unique<QTemporaryFile>();
        return OpenBeside(fileName_, *keeping_);
    }
    // Unbuffered, for the reason WriteWholeFile gives.
    replacing_ = std::make_unique<QSaveFile>(fileName_);
    if (replacing_->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // An existing file in a folder that takes no new one is rewritten in place at the end.
    replacing_.reset();
    if (QFileInfo(fileName_).isFile()) {
        inMemory_ = true;
        return std::nullopt;
    }
    return SaveFailure(fileName_, QSaveFile(fileName_).errorString());
}

std::optional<QString> WholeFileWriter::append(const QByteArray& text) {
    if (!opened_)
        if (auto error = open())
            return error;
    if (inMemory_) {
        kept_ += text;
        return std::nullopt;
    }
    QFileDevice* file = replacing_ ? static_cast<QFileDevice*>(replacing_.get()) : keeping_.get();
    if (!file)
        return SaveFailure(fileName_, QStringLiteral("the file could not be made"));
    if (!WriteAll(*file, text))
        return SaveFailure(fileName_, file->errorString());
    return std::nullopt;
}

std::optional<QString> WholeFileWriter::commit() {
    if (!opened_)
        if (auto error = open())
            return error;
    if (inMemory_)
        return WriteWholeFile(fileName_, kept_, existing_);
    if (replacing_) {
        if (!replacing_->commit())
            return SaveFailure(fileName_, replacing_->errorString());
        return std::nullopt;
    }
    if (!keeping_)
        return SaveFailure(fileName_, QStringLiteral("the file could not be made"));
    return PlaceNew(fileName_, *keeping_);
}
