// The table of formats, the writers of its rows and the choice of a reader.
#include "BlockFormats.h"

#include "BlockAverage.h"
#include "MeasurementRows.h"
#include "Measurements.h"
#include "SampleCsv.h"
#include "SampleJson.h"
#include "SampleWav.h"
#include "SigrokSession.h"
#include "SpectrumCsv.h"

#include <array>

namespace {

QByteArray WriteDat(const BlockRecord& block, const BlockPlace&) {
    return SampleFileText(block.samples);
}

QByteArray WriteCsv(const BlockRecord& block, const BlockPlace& place) {
    const std::optional<int> number =
        place.shared ? std::optional<int>(block.number) : std::nullopt;
    const QByteArray rows =
        block.isAverage() ? AveragedCsvRows(block.average, number) : CsvRows(block.samples, number);
    return place.first ? CsvHeader(place.shared) + rows : rows;
}

QByteArray WriteJsonl(const BlockRecord& block, const BlockPlace&) {
    return JsonLine(block);
}

QByteArray WriteSr(const BlockRecord& block, const BlockPlace&) {
    return WriteSigrokSession(block);
}

QByteArray WriteWavSound(const BlockRecord& block, const BlockPlace&) {
    return WriteWav(block);
}

QByteArray WriteMeasurements(const BlockRecord& block, const BlockPlace& place) {
    const QByteArray row = MeasurementsCsvRow(block, block.measurements  ? *block.measurements
                                                     : block.isAverage() ? Measure(block.average)
                                                                         : Measure(block.samples));
    return place.first ? MeasurementsCsvHeader() + row : row;
}

QByteArray WriteSpectrum(const BlockRecord& block, const BlockPlace& place) {
    const AveragedBlock widened = Widened(block.samples);
    const Spectrum spectrum = ComputeSpectrum(
        block.isAverage() ? block.average : std::span<const double>(widened), {place.window});
    const std::vector<double> levels = spectrum.levels();
    const QByteArray rows = SpectrumCsvRows(
        levels, spectrum.binHz, place.shared ? std::optional<int>(block.number) : std::nullopt);
    return place.first ? SpectrumCsvHeader(place.shared) + rows : rows;
}

PictureDrawers drawers;

const PictureDrawers& Drawers() {
    if (!drawers.png || !drawers.svg || !drawers.pdf)
        qFatal("a picture was asked for before its drawers were provided");
    return drawers;
}

QByteArray DrawPng(const PlotContent& content, qreal scale) {
    return Drawers().png(content, scale);
}

// Vector pictures have no pixels to scale.
QByteArray DrawSvg(const PlotContent& content, qreal) {
    return Drawers().svg(content);
}

QByteArray DrawPdf(const PlotContent& content, qreal) {
    return Drawers().pdf(content);
}

// A picture of the block alone, as the capture draws it.
template <QByteArray (*Draw)(const PlotContent&, qreal)>
QByteArray WritePicture(const BlockRecord& block, const BlockPlace& place) {
    return Draw({block.samples, {}, nullptr, block.average}, place.scale);
}

bool ClaimsCsv(const QByteArray& bytes) {
    return LooksLikeCsv(bytes);
}

bool ClaimsJsonl(const QByteArray& bytes) {
    return LooksLikeJsonl(bytes);
}

bool ClaimsSr(const QByteArray& bytes) {
    return bytes.startsWith("PK");
}

constexpr std::array<std::string_view, 1> kDat{"dat"};
constexpr std::array<std::string_view, 1> kCsv{"csv"};
constexpr std::array<std::string_view, 1> kJsonl{"jsonl"};
constexpr std::array<std::string_view, 1> kSr{"sr"};
constexpr std::array<std::string_view, 1> kWav{"wav"};
constexpr std::array<std::string_view, 1> kPng{"png"};
constexpr std::array<std::string_view, 1> kSvg{"svg"};
constexpr std::array<std::string_view, 1> kPdf{"pdf"};

using enum FormatKind;
using enum BlocksPerFile;

constexpr std::array kFormats{
    BlockFormat{"dat", "the window's Output.dat, byte for byte: 501 lines of one value",
                "Sample file", kDat, Data, SeveralInAStream, WriteDat, nullptr, ReadDatBlocks,
                nullptr, true},
    BlockFormat{"csv", "RFC 4180: index, time in ms, raw value and volts per sample", "CSV", kCsv,
                Data, Several, WriteCsv, nullptr, ReadCsvBlocks, ClaimsCsv},
    BlockFormat{"jsonl", "JSON Lines: one object per block, with its number, time and trigger",
                "JSON Lines", kJsonl, Data, Several, WriteJsonl, nullptr, ReadJsonlBlocks,
                ClaimsJsonl},
    BlockFormat{"measurements",
                "RFC 4180: one row per block, its number, time and every measurement",
                "Measurements CSV", kCsv, Data, Several, WriteMeasurements},
    BlockFormat{"spectrum",
                "RFC 4180: the block's spectrum, frequency in Hz and level in dBV per bin",
                "Spectrum CSV", kCsv, Data, Several, WriteSpectrum},
    BlockFormat{"sr", "sigrok session (PulseView, sigrok-cli): volts as float32 at 5 kHz",
                "sigrok session", kSr, Data, One, WriteSr, nullptr, ReadSigrokSession, ClaimsSr},
    BlockFormat{"wav", "WAV sound: mono, 8-bit unsigned PCM at 5 kHz, the codes as they are",
                "WAV sound", kWav, Data, One, WriteWavSound, nullptr, ReadWavBlocks, IsWav, true},
    BlockFormat{"png", "the plot as the window draws it, --scale N pixels per plot pixel",
                "PNG image", kPng, Picture, One, WritePicture<DrawPng>, DrawPng},
    BlockFormat{"svg", "the plot as a vector picture: grid, labels as text, the curve as a path",
                "SVG picture", kSvg, Picture, One, WritePicture<DrawSvg>, DrawSvg},
    BlockFormat{"pdf", "the plot as a PDF page the size of the drawing, its labels as text",
                "PDF document", kPdf, Picture, One, WritePicture<DrawPdf>, DrawPdf},
};

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

void ProvidePictureDrawers(const PictureDrawers& provided) {
    drawers = provided;
}

std::span<const BlockFormat> BlockFormats() {
    return kFormats;
}

const BlockFormat* FindBlockFormat(QStringView name) {
    for (const BlockFormat& format : kFormats)
        if (name == QLatin1String(format.name.data(), qsizetype(format.name.size())))
            return &format;
    return nullptr;
}

QString FormatName(const BlockFormat& format) {
    return Text(format.name);
}

QString DialogFilter(const BlockFormat& format) {
    QStringList patterns;
    for (const std::string_view extension : format.extensions)
        patterns << QStringLiteral("*.") + Text(extension);
    return QStringLiteral("%1 (%2)").arg(Text(format.title), patterns.join(u' '));
}

std::vector<const BlockFormat*> FormatsOf(FormatKind kind) {
    std::vector<const BlockFormat*> formats;
    for (const BlockFormat& format : kFormats)
        if (format.kind == kind)
            formats.push_back(&format);
    return formats;
}

std::vector<const BlockFormat*> ReadableFormats() {
    std::vector<const BlockFormat*> formats;
    for (const BlockFormat& format : kFormats)
        if (format.read)
            formats.push_back(&format);
    return formats;
}

const BlockFormat* FormatWithEnding(std::span<const BlockFormat* const> formats,
                                    QStringView suffix) {
    for (const BlockFormat* format : formats)
        for (const std::string_view extension : format->extensions)
            if (suffix.compare(Text(extension), Qt::CaseInsensitive) == 0)
                return format;
    return nullptr;
}

BlockRead ReadBlocks(const QByteArray& bytes) {
    if (bytes.size() > kLargestBlockFile)
        return ReadError{
            QString(),
            QStringLiteral("the file is larger than %1 MiB").arg(kLargestBlockFile >> 20)};
    const BlockFormat* fallback = nullptr;
    for (const BlockFormat& format : kFormats) {
        if (!format.read)
            continue;
        if (!format.claims)
            fallback = &format;
        else if (format.claims(bytes))
            return format.read(bytes);
    }
    if (!fallback)
        return ReadError{QString(), QStringLiteral("the file is in none of the formats read back")};
    return fallback->read(bytes);
}

std::variant<BlockList, QString> ReadBlockFile(const QString& fileName) {
    return ReadBlockFile(fileName, ReadBlocks);
}
