// Writing fetched blocks to files or standard output.
#include "BlockOutput.h"

#include "Console.h"
#include "DeviceProtocol.h"
#include "EndingSignals.h"
#include "SampleFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Writes all of `text` to standard output; the system's reason on failure, and in
// `readerGone` whether that reason is a pipe whose reader went away.
std::optional<QString> WriteStandardOutput(const QByteArray& text, bool& readerGone) {
    const int error = WriteToStandardOutput(text.constData(), std::size_t(text.size()));
    if (error == 0)
        return std::nullopt;
    readerGone = error == EPIPE;
    return QStringLiteral("Could not write the samples to standard output: %1.")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString Shown(const QString& path) {
    return u'"' + QDir::toNativeSeparators(path) + u'"';
}

} // namespace

namespace {

// A device or a FIFO, written into as a stream rather than replaced.
bool IsStreamTarget(const OutputPattern& output) {
    if (output.isStandardOutput() || output.isNumbered())
        return output.isStandardOutput();
    const QFileInfo file(output.fileName(1));
    return file.exists() && !file.isFile() && !file.isDir();
}

} // namespace

BlockOutput::BlockOutput(const CaptureOptions& options)
    : options_(options)
    , toStream_(IsStreamTarget(options.output))
    , streamShared_(toStream_ && options.count != 1)
    , inOneFile_(!toStream_ && !options.output.isNumbered() && options.count != 1 &&
                 options.format->blocks == BlocksPerFile::Several) {}

QString BlockOutput::destination(int number) const {
    if (options_.output.isStandardOutput())
        return QStringLiteral("standard output");
    return QDir::toNativeSeparators(options_.output.fileName(number));
}

std::optional<QString> BlockOutput::existing(const QString& fileName) const {
    const QFileInfo file(fileName);
    if (file.isDir())
        return QStringLiteral("%1 is a folder; --force replaces files, never folders.")
            .arg(Shown(fileName));
    if (options_.force || (!file.exists() && !file.isSymLink()))
        return std::nullopt;
    // A device or a FIFO is written into, as the window's save does, not replaced.
    if (file.exists() && !file.isFile())
        return std::nullopt;
    return QStringLiteral("%1 exists already; --force replaces it.").arg(Shown(fileName));
}

std::optional<QString> BlockOutput::checkFolder() const {
    const QString folder = QFileInfo(options_.output.fileName(1)).absolutePath();
    const QFileInfo info(folder);
    if (!info.exists())
        return QStringLiteral("the folder %1 does not exist.").arg(Shown(folder));
    if (!info.isDir())
        return QStringLiteral("%1 is not a folder.").arg(Shown(folder));
    if (!info.isWritable() && !options_.output.isNumbered() &&
        QFileInfo(options_.output.fileName(1)).isWritable())
        return std::nullopt; // an existing file rewritten where it is
    if (!info.isWritable())
        return QStringLiteral("the folder %1 is not writable.").arg(Shown(folder));
    return std::nullopt;
}

std::optional<QString> BlockOutput::check() const {
    if (options_.output.isStandardOutput())
        return std::nullopt;
    if (const QFileInfo first(options_.output.fileName(1));
        first.exists() && !first.isFile() && !first.isDir())
        return std::nullopt; // a device or a FIFO, written into
    if (auto error = checkFolder())
        return error;
    if (!options_.output.isNumbered())
        return existing(options_.output.fileName(1));
    // What the folder holds, matched against the pattern: a count in the billions costs no
    // more than the folder's size.
    const QString folder = options_.output.folder();
    QDirIterator entries(folder.isEmpty() ? QStringLiteral(".") : folder,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext() && EndingSignalCount() == 0) {
        entries.next();
        const std::optional<int> number = options_.output.numberOf(entries.fileName());
        if (!number || (options_.count != 0 && *number > options_.count))
            continue;
        if (auto error = existing(options_.output.fileName(*number)))
            return error;
    }
    return std::nullopt;
}

std::optional<QString> BlockOutput::write(int number, const SampleBlock& samples,
                                          const QDateTime& fetched,
                                          const Measurements* measurements) {
    return write(number,
                 {number, fetched, TriggerName(options_.triggerMode),
                  SendsLevel(options_.triggerMode) ? std::optional<int>(options_.triggerLevel)
                                                   : std::nullopt,
                  samples, measurements});
}

std::optional<QString> BlockOutput::write(int number, const SampleBlock& samples,
                                          const QDateTime& fetched, std::span<const double> average,
                                          int averaged, const Measurements* measurements) {
    BlockRecord record{number,
                       fetched,
                       TriggerName(options_.triggerMode),
                       SendsLevel(options_.triggerMode) ? std::optional<int>(options_.triggerLevel)
                                                        : std::nullopt,
                       samples,
                       measurements};
    record.average = average;
    record.averaged = averaged;
    return write(number, record);
}

std::optional<QString> BlockOutput::write(int place, const BlockRecord& block) {
    if (inOneFile_) {
        const bool first = !oneFile_;
        if (first)
            oneFile_ = std::make_unique<WholeFileWriter>(options_.output.fileName(1),
                                                         options_.force ? ExistingFile::Replace
                                                                        : ExistingFile::Keep);
        auto error = oneFile_->append(
            options_.format->write(block, {first, true, options_.scale, options_.window}));
        // A file a piece of which could not be written is never put in place.
        if (error)
            oneFileBroken_ = true;
        return error;
    }
    const QByteArray content = options_.format->write(
        block, {!(toStream_ && streamUsed_), streamShared_, options_.scale, options_.window});
    if (options_.output.isStandardOutput()) {
        streamUsed_ = true;
        return WriteStandardOutput(content, readerGone_);
    }
    streamUsed_ = true;
    const QString fileName = options_.output.fileName(place);
#ifndef _WIN32
    if (toStream_)
        return writeInto(fileName, content);
#endif
    if (QFileInfo(fileName).isDir())
        return existing(fileName);
    return WriteWholeFile(fileName, content,
                          options_.force ? ExistingFile::Replace : ExistingFile::Keep);
}

#ifndef _WIN32
std::optional<QString> BlockOutput::writeInto(const QString& fileName, const QByteArray& text) {
    const auto failed = [&fileName](const QString& reason) {
        return QStringLiteral("Could not write the samples to %1: %2.")
            .arg(Shown(fileName), reason);
    };
    // Opened once for the run and without waiting: a FIFO nobody reads fails at once, and a
    // reader slower than the blocks holds the capture up as standard output's does.
    if (streamFd_ < 0) {
        streamFd_ = ::open(QFile::encodeName(fileName).constData(),
                           O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (streamFd_ < 0)
            return failed(errno == ENXIO ? QStringLiteral("no program is reading from it")
                                         : QString::fromLocal8Bit(std::strerror(errno)));
    }
    const int error = WriteToDescriptor(streamFd_, text.constData(), std::size_t(text.size()));
    if (error == 0)
        return std::nullopt;
    readerGone_ = error == EPIPE;
    return failed(QString::fromLocal8Bit(std::strerror(error)));
}
#endif

BlockOutput::~BlockOutput() {
#ifndef _WIN32
    if (streamFd_ >= 0)
        ::close(streamFd_);
#endif
}

std::optional<QString> BlockOutput::finish() {
    if (!oneFile_ || oneFileBroken_)
        return std::nullopt;
    auto error = oneFile_->commit();
    oneFile_.reset();
    return error;
}
