// The table of output formats and the writers of its rows.
#include "BlockFormats.h"

#include "MeasurementRows.h"
#include "Measurements.h"
#include "PlotPicture.h"
#include "SampleCsv.h"
#include "SampleJson.h"
#include "SigrokSession.h"

#include <array>

namespace {

QByteArray WriteDat(const BlockRecord& block, const BlockPlace&) {
    return SampleFileText(block.samples);
}

QByteArray WriteCsv(const BlockRecord& block, const BlockPlace& place) {
    const QByteArray rows =
        CsvRows(block.samples, place.shared ? std::optional<int>(block.number) : std::nullopt);
    return place.first ? CsvHeader(place.shared) + rows : rows;
}

QByteArray WriteJsonl(const BlockRecord& block, const BlockPlace&) {
    return JsonLine(block);
}

QByteArray WriteSr(const BlockRecord& block, const BlockPlace&) {
    return WriteSigrokSession(block);
}

QByteArray WritePng(const BlockRecord& block, const BlockPlace& place) {
    return PlotPng({block.samples, {}}, place.scale);
}

QByteArray WriteSvg(const BlockRecord& block, const BlockPlace&) {
    return PlotSvg({block.samples, {}});
}

QByteArray WriteMeasurements(const BlockRecord& block, const BlockPlace& place) {
    const QByteArray row = MeasurementsCsvRow(block, block.measurements ? *block.measurements
                                                                        : Measure(block.samples));
    return place.first ? MeasurementsCsvHeader() + row : row;
}

constexpr std::array kFormats{
    BlockFormat{"dat", "the window's Output.dat, byte for byte: 501 lines of one value",
                FormatNeeds::Stream, false, WriteDat},
    BlockFormat{"csv", "RFC 4180: index, time in ms, raw value and volts per sample",
                FormatNeeds::RowPerBlock, false, WriteCsv},
    BlockFormat{"jsonl", "JSON Lines: one object per block, with its number, time and trigger",
                FormatNeeds::RowPerBlock, false, WriteJsonl},
    BlockFormat{"measurements",
                "RFC 4180: one row per block, its number, time and every measurement",
                FormatNeeds::RowPerBlock, false, WriteMeasurements},
    BlockFormat{"sr", "sigrok session (PulseView, sigrok-cli): volts as float32 at 5 kHz",
                FormatNeeds::FilePerBlock, false, WriteSr},
    BlockFormat{"png", "the plot as the window draws it, --scale N pixels per plot pixel",
                FormatNeeds::FilePerBlock, true, WritePng},
    BlockFormat{"svg", "the plot as a vector picture: grid, labels as text, the curve as a path",
                FormatNeeds::FilePerBlock, true, WriteSvg},
};

} // namespace

std::span<const BlockFormat> BlockFormats() {
    return kFormats;
}

const BlockFormat* FindBlockFormat(QStringView name) {
    for (const BlockFormat& format : kFormats)
        if (name == QLatin1String(format.name.data(), qsizetype(format.name.size())))
            return &format;
    return nullptr;
}
