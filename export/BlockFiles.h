// Blocks read back from the files the program and the capture write, and from sigrok sessions.
#pragma once

#include "SampleFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

using SampleCodes = std::array<std::uint8_t, kSampleFileLines>;

struct ReadBlock {
    int number = 0; // the file's own number where it has one, else its place, counted from 1
    SampleCodes samples{};
    // What the file says of the block, and nothing it does not: an invalid time, an empty
    // trigger and no level where it holds none (a level is also none for a trigger that sends
    // none).
    QDateTime fetched;
    QString trigger;
    std::optional<int> level;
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

// The text formats may start with a UTF-8 byte order mark and end in blank lines, as
// spreadsheets and scripts write them.

// Output.dat, or dat blocks one after another: 501 lines of one value 0 to 255 each.
BlockRead ReadDatBlocks(const QByteArray& text);
// The capture's CSV, with or without its block column, its fields quoted or not (RFC 4180)
// and its raw values whole numbers in any decimal form ("74" or "74.0"). A row whose time or
// volts disagree with its index or raw value is refused, not overruled.
BlockRead ReadCsvBlocks(const QByteArray& text);
// The capture's JSON Lines: one object with 501 "samples" per line, and where it has them the
// block's "block", "fetched", "trigger" and "level".
BlockRead ReadJsonlBlocks(const QByteArray& text);

// Whether `bytes` begin as the capture's CSV does (a first line of text with a comma, after
// any byte order mark, that is no JSON) or its JSON Lines do (an object, after any mark and
// white space).
bool LooksLikeCsv(const QByteArray& bytes);
bool LooksLikeJsonl(const QByteArray& bytes);

// The blocks `read` finds in the file `fileName`, at least one; otherwise a message naming the
// file and the line or entry at fault. The format table chooses `read`. Only a regular file is
// read: anything else (a FIFO, a device, a folder) is refused at once, never opened in a way
// that could wait.
std::variant<BlockList, QString> ReadBlockFile(const QString& fileName,
                                               BlockRead (*read)(const QByteArray& bytes));
