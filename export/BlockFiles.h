// Blocks read back from the files the program and the capture write, and from sigrok sessions.
#pragma once

#include "SampleFile.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

using SampleCodes = std::array<std::uint8_t, kSampleFileLines>;

struct ReadBlock {
    int number = 0; // the file's own number where it has one, else counted from 1
    SampleCodes samples{};
};

struct ReadError {
    // The place at fault: "line 12", "entry \"metadata\"", or empty for the file as a whole.
    QString where;
    QString reason;
};

using BlockList = std::vector<ReadBlock>;
using BlockRead = std::variant<BlockList, ReadError>;

// The largest file read: a block takes a few kilobytes in any format, so this holds thousands.
inline constexpr qsizetype kLargestBlockFile = qsizetype(16) << 20;

// Output.dat, or dat blocks one after another: 501 lines of one value 0 to 255 each.
BlockRead ReadDatBlocks(const QByteArray& text);
// The capture's CSV, with or without its block column.
BlockRead ReadCsvBlocks(const QByteArray& text);
// The capture's JSON Lines: one object with 501 "samples" per line.
BlockRead ReadJsonlBlocks(const QByteArray& text);

// The blocks `read` finds in the file `fileName`, at least one; otherwise a message naming the
// file and the line or entry at fault. The format table chooses `read`.
std::variant<BlockList, QString> ReadBlockFile(const QString& fileName,
                                               BlockRead (*read)(const QByteArray& bytes));
