// Writing fetched blocks to files or standard output.
#include "BlockOutput.h"

#include "DeviceProtocol.h"
#include "SampleFile.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Writes all of `text` to standard output and flushes it; the system's reason on failure.
std::optional<QString> WriteStandardOutput(const QByteArray& text) {
    errno = 0;
    if (std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout) ==
            std::size_t(text.size()) &&
        std::fflush(stdout) == 0)
        return std::nullopt;
    const int error = errno;
    std::clearerr(stdout);
    return QStringLiteral("Could not write the samples to standard output: %1.")
        .arg(error != 0 ? QString::fromLocal8Bit(std::strerror(error))
                        : QStringLiteral("write error"));
}

} // namespace

BlockOutput::BlockOutput(const CaptureOptions& options)
    : options_(options)
    , streamShared_(options.output.isStandardOutput() && options.count != 1) {}

QString BlockOutput::destination(int number) const {
    if (options_.output.isStandardOutput())
        return QStringLiteral("standard output");
    return QDir::toNativeSeparators(options_.output.fileName(number));
}

std::optional<QString> BlockOutput::existing(const QString& fileName) const {
    const QFileInfo file(fileName);
    if (options_.force || (!file.exists() && !file.isSymLink()))
        return std::nullopt;
    // A device or a FIFO is written into, as the window's save does, not replaced.
    if (file.exists() && !file.isFile() && !file.isDir())
        return std::nullopt;
    return QStringLiteral("\"%1\" exists already; --force replaces it.")
        .arg(QDir::toNativeSeparators(fileName));
}

std::optional<QString> BlockOutput::checkFiles() const {
    if (options_.output.isStandardOutput())
        return std::nullopt;
    const int last = options_.count == 0 ? 1 : options_.count;
    for (int number = 1; number <= last; ++number)
        if (auto error = existing(options_.output.fileName(number)))
            return error;
    return std::nullopt;
}

std::optional<QString> BlockOutput::write(int number, const SampleBlock& samples,
                                          const QDateTime& fetched) {
    const BlockRecord record{
        number, fetched, TriggerName(options_.triggerMode),
        SendsLevel(options_.triggerMode) ? std::optional<int>(options_.triggerLevel) : std::nullopt,
        samples};
    const bool toStream = options_.output.isStandardOutput();
    const QByteArray content =
        options_.format->write(record, {!(toStream && streamUsed_), streamShared_});
    if (toStream) {
        streamUsed_ = true;
        return WriteStandardOutput(content);
    }
    const QString fileName = options_.output.fileName(number);
    if (auto error = existing(fileName))
        return error;
    return WriteWholeFile(fileName, content);
}
