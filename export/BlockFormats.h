// The formats a fetched block can be written in, as one table: the capture's option parser,
// its --help, its writer and the README's list all read it, so a new format is one row.
#pragma once

#include "BlockRecord.h"

#include <QByteArray>
#include <QStringView>

#include <span>
#include <string_view>

// What a format needs of where it goes.
enum class FormatNeeds {
    // Blocks may follow one another in one stream (standard output, a pipe), but a file holds
    // one.
    Stream,
    // A row or a line per block: several blocks fit one stream and one file alike.
    RowPerBlock,
    // Each block is a file of its own (a picture, an archive): several blocks need a pattern.
    FilePerBlock,
};

// Where the block being written goes, as far as a writer must know.
struct BlockPlace {
    // Nothing went to this file or stream before (a header goes first).
    bool first = true;
    // Other blocks share the stream, so rows that would look alike carry the block number.
    bool shared = false;
    // Image pixels per plot pixel, for a picture of the plot.
    int scale = 1;
};

struct BlockFormat {
    std::string_view name;    // as --format takes it
    std::string_view summary; // one line, for --help and the README
    FormatNeeds needs;
    // Whether the writer draws the plot, whose labels need fonts and so a GUI application.
    bool draws;
    // The bytes of one block, whole.
    QByteArray (*write)(const BlockRecord& block, const BlockPlace& place);
};

// Every format, the default first.
std::span<const BlockFormat> BlockFormats();
// The row named `name`; nullptr when there is none.
const BlockFormat* FindBlockFormat(QStringView name);
