// Writes each fetched block where the options say, in their format.
#pragma once

#include "Acquisition.h"
#include "CaptureOptions.h"

#include <QDateTime>
#include <QString>

#include <optional>

class BlockOutput {
public:
    explicit BlockOutput(const CaptureOptions& options);

    // An error when a file the capture would write exists already (without --force), checked
    // for every block of a bounded count before the port is touched.
    std::optional<QString> checkFiles() const;
    // Writes block `number` (from 1), fetched at `fetched`; a file whole or not at all. An
    // error message naming the file (or standard output) and the reason when it failed.
    std::optional<QString> write(int number, const SampleBlock& samples, const QDateTime& fetched);
    // Where block `number` went, for the notes.
    QString destination(int number) const;

private:
    std::optional<QString> existing(const QString& fileName) const;

    const CaptureOptions& options_;
    // Standard output is one stream for every block; a file holds one.
    bool streamUsed_ = false;
    const bool streamShared_;
};
