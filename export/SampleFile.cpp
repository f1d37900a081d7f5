// The sample file: one block of samples as lines of decimal text.
#include "SampleFile.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString FailureMessage(const QString& fileName, const QString& reason) {
    return QStringLiteral("Could not save the samples to \"%1\": %2.")
        .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath()), reason);
}

} // namespace

std::optional<QString> WriteSampleFile(const QString& fileName,
                                       std::span<const std::uint8_t, kSampleFileLines> samples) {
    QByteArray text;
    text.reserve(static_cast<qsizetype>(samples.size()) * 5);
    for (const std::uint8_t value : samples)
        text.append(QByteArray::number(value)).append("\r\n");

    // Opened without QIODevice::Text, so the line ends stay CR LF on every system. Unbuffered,
    // because a buffered QSaveFile takes a write the disk cut short for a complete one and
    // commits the truncated file; written directly, a short write shows, and writing the rest
    // brings out the system's reason.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return FailureMessage(fileName, file.errorString());
    for (qsizetype done = 0; done < text.size();) {
        const qint64 written = file.write(text.constData() + done, text.size() - done);
        if (written <= 0)
            return FailureMessage(fileName, file.errorString());
        done += written;
    }
    if (!file.commit())
        return FailureMessage(fileName, file.errorString());
    return std::nullopt;
}
