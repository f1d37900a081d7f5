// The formats a block is written in and read back from, as one table: the capture's -f, -i and
// --help, the window's Save plot, Export and Open dialogs, and the README's list all read it,
// so a new format is one row.
#pragma once

#include "BlockFiles.h"
#include "BlockRecord.h"
#include "PlotContent.h"
#include "Spectrum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <span>
#include <string_view>
#include <variant>
#include <vector>

// What a format holds.
enum class FormatKind {
    // The samples, or what was measured of them.
    Data,
    // The plot as the window draws it; drawing its labels needs fonts, so a GUI application,
    // and the drawers that ProvidePictureDrawers() takes.
    Picture,
};

// How many blocks one file or stream of a format holds.
enum class BlocksPerFile {
    // A row or a line per block: blocks follow one another in one file or stream (standard
    // output, a pipe).
    Several,
    // A run of lines per block (the window's Output.dat): blocks follow one another in a
    // stream, but a file holds one, as the window's Save writes it.
    SeveralInAStream,
    // The file is one block whole (a picture, an archive, a sound): several blocks need a
    // pattern of names.
    One,
};

// Where the block being written goes, as far as a writer must know.
struct BlockPlace {
    // Nothing went to this file or stream before (a header goes first).
    bool first = true;
    // Other blocks share the stream, so rows that would look alike carry the block number.
    bool shared = false;
    // Image pixels per plot pixel, for a picture of the plot.
    int scale = 1;
    // The window function of a spectrum.
    WindowFunction window = WindowFunction::Hann;
};

using BlockReader = BlockRead (*)(const QByteArray& bytes);

struct BlockFormat {
    std::string_view name;    // as --format takes it
    std::string_view summary; // one line, for --help and the README
    // What a file dialog calls it, before its endings: "PNG image".
    std::string_view title;
    // Its file name endings without the dot; a name without one gets the first.
    std::span<const std::string_view> extensions;
    FormatKind kind;
    BlocksPerFile blocks;
    // The bytes of one block, whole.
    QByteArray (*write)(const BlockRecord& block, const BlockPlace& place);
    // A picture of what the plot shows (its curves and cursors) at `scale`; data formats have
    // none.
    QByteArray (*draw)(const PlotContent& content, qreal scale) = nullptr;
    // The blocks of a file of this format; none for a format that is not read back.
    BlockReader read = nullptr;
    // Whether bytes are of this format by how they begin; the one readable format without it
    // takes what no other claims.
    bool (*claims)(const QByteArray& bytes) = nullptr;
    // Whole codes only (the sample file, 8-bit sound): an average's fractions have no place.
    bool wholeCodes = false;
};

// The drawers the picture rows draw through, provided once at start, before any picture is
// drawn: the window links them in, the capture loads them only when it writes a picture. A
// picture row drawn without them ends the program, as it would write a picture of nothing.
void ProvidePictureDrawers(const PictureDrawers& drawers);

// Every format, the default first.
std::span<const BlockFormat> BlockFormats();
// The row named `name`; nullptr when there is none.
const BlockFormat* FindBlockFormat(QStringView name);

// The name as a QString.
QString FormatName(const BlockFormat& format);
// The file dialog's filter of the format: "PNG image (*.png)".
QString DialogFilter(const BlockFormat& format);
// The rows of `kind`, in the table's order.
std::vector<const BlockFormat*> FormatsOf(FormatKind kind);
// The rows that are read back.
std::vector<const BlockFormat*> ReadableFormats();
// The row of `formats` whose ending `suffix` is (without the dot, any case); nullptr for none.
const BlockFormat* FormatWithEnding(std::span<const BlockFormat* const> formats,
                                    QStringView suffix);

// The blocks in `bytes`, read by the format that claims them.
BlockRead ReadBlocks(const QByteArray& bytes);
// The blocks of the file `fileName`, at least one; otherwise a message naming the file and
// the line or entry at fault.
std::variant<BlockList, QString> ReadBlockFile(const QString& fileName);
