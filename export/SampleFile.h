// The sample file: one block of samples as lines of decimal text.
#pragma once

#include "DeviceFacts.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

inline constexpr std::size_t kSampleFileLines = device::kSamplesPerBlock;

// Replaces `fileName` with one line per sample, the unsigned decimal value ended by CR LF on
// every system. The new content is written beside the file and takes its place only once it
// is complete, so a failed save leaves any earlier file as it was and no partial file behind.
// A symbolic link is followed and kept. Where no file can be made beside it, an existing file
// is rewritten in place; a device or a FIFO is written into, never replaced. Returns nothing
// on success, otherwise an English message naming the file (or the missing folder) and the
// reason.
std::optional<QString> WriteSampleFile(const QString& fileName,
                                       std::span<const std::uint8_t, kSampleFileLines> samples);

// The text WriteSampleFile writes: the 501 lines with their CR LF.
QByteArray SampleFileText(std::span<const std::uint8_t, kSampleFileLines> samples);

// What a write does with a file of that name.
enum class ExistingFile {
    Replace,
    // Refused by the step that puts the new file in place, so that a file made at any time
    // before it is kept; a device or a FIFO is still written into.
    Keep,
};

// Writes `text` as WriteSampleFile writes its lines: whole or not at all, with the same
// treatment of links, devices and FIFOs and the same messages. With ExistingFile::Keep, a name
// that is taken (by anything, a dangling link too) fails with a message saying it exists.
std::optional<QString> WriteWholeFile(const QString& fileName, const QByteArray& text,
                                      ExistingFile existing = ExistingFile::Replace);
// The same, its message naming what was saved ("the picture") in place of the samples.
std::optional<QString> WriteWholeFile(const QString& fileName, const QByteArray& text,
                                      ExistingFile existing, QStringView what);

class QSaveFile;
class QTemporaryFile;

// A file written piece by piece that still appears whole or not at all: the pieces go to a new
// file beside it, which takes its name at commit(), as WriteWholeFile's does; a writer destroyed
// before that leaves nothing behind. What a failed step says is the message of WriteWholeFile.
// Where no file can be made beside it, the pieces are kept in memory and WriteWholeFile writes
// them at commit().
class WholeFileWriter {
public:
    WholeFileWriter(const QString& fileName, ExistingFile existing);
    ~WholeFileWriter();
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    std::optional<QString> append(const QByteArray& text);
    // Puts the file in place; nothing more may be appended.
    std::optional<QString> commit();

private:
    std::optional<QString> open();

    QString fileName_;
    ExistingFile existing_;
    std::unique_ptr<QSaveFile> replacing_;
    std::unique_ptr<QTemporaryFile> keeping_;
    bool opened_ = false;
    bool inMemory_ = false;
    QByteArray kept_;
};
