// Writes each fetched block where the options say, in their format.
#pragma once

#include "Acquisition.h"
#include "BlockRecord.h"
#include "CaptureOptions.h"
#include "SampleFile.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

struct Measurements;

class BlockOutput {
public:
    explicit BlockOutput(const CaptureOptions& options);
    ~BlockOutput();
    BlockOutput(const BlockOutput&) = delete;
    BlockOutput& operator=(const BlockOutput&) = delete;

    // An error when the capture could not write where it is told to: a folder that is
    // missing or not writable, a folder named as the file, or (without --force) a file it
    // would write that exists already, for every block the count may reach. Looked at before
    // the port is touched; the folder is listed once, not every name tried, and an ending
    // signal stops the look at once (with no error).
    std::optional<QString> check() const;
    // Writes block `number` (from 1), fetched at `fetched`, with the trigger of the options;
    // a file whole or not at all, and without --force never in place of a file that exists,
    // however late it came. An error message naming the file (or standard output) and the
    // reason when it failed. `measurements` go with the block where the format has a place for
    // them.
    std::optional<QString> write(int number, const SampleBlock& samples, const QDateTime& fetched,
                                 const Measurements* measurements = nullptr);
    // The same for the average of `averaged` fetches, the last of which was `samples`.
    std::optional<QString> write(int number, const SampleBlock& samples, const QDateTime& fetched,
                                 std::span<const double> average, int averaged,
                                 const Measurements* measurements);
    // Writes `block` as the `place`-th (from 1) of the run, whose file it names.
    std::optional<QString> write(int place, const BlockRecord& block);
    // Puts the one file of several blocks in place, once the run has ended well or by a
    // signal; without it, that file is never written. Nothing to do for other outputs.
    std::optional<QString> finish();
    // Whether the last write failed because the reader of standard output (or of the FIFO
    // named for the output) went away.
    bool readerGone() const { return readerGone_; }
    // Where block `number` went, for the notes.
    QString destination(int number) const;

private:
    std::optional<QString> existing(const QString& fileName) const;
#ifndef _WIN32
    // Writes into the device or FIFO named for the output, as into standard output.
    std::optional<QString> writeInto(const QString& fileName, const QByteArray& text);
    int streamFd_ = -1;
#endif
    std::optional<QString> checkFolder() const;

    const CaptureOptions& options_;
    // Standard output, and a device or a FIFO named for the output, are one stream for every
    // block; a file holds one, or every block of a run in a row format.
    const bool toStream_;
    bool streamUsed_ = false;
    const bool streamShared_;
    bool readerGone_ = false;
    // The one file of several blocks, begun at the first.
    std::unique_ptr<WholeFileWriter> oneFile_;
    const bool inOneFile_;
    bool oneFileBroken_ = false;
};
