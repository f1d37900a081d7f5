// The spectrum's CSV rows.
#include "SpectrumCsv.h"

QByteArray SpectrumCsvHeader(bool withBlock) {
    return withBlock ? QByteArrayLiteral("block,frequency_hz,dbv\r\n")
                     : QByteArrayLiteral("frequency_hz,dbv\r\n");
}

QByteArray SpectrumCsvRows(std::span<const double> dbv, double binHz, std::optional<int> block) {
    QByteArray rows;
    constexpr qsizetype kLongestRow = 32; // "123456,2500.0,-200.00" and CR LF
    rows.reserve(qsizetype(dbv.size()) * kLongestRow);
    const QByteArray lead = block ? QByteArray::number(*block) + ',' : QByteArray();
    for (std::size_t bin = 0; bin < dbv.size(); ++bin) {
        rows += lead;
        rows += QByteArray::number(double(bin) * binHz, 'f', 1);
        rows += ',';
        // A level that rounds to nothing shows as 0.00, never as -0.00.
        const double level = dbv[bin];
        rows += QByteArray::number(level > -0.005 && level < 0.005 ? 0.0 : level, 'f', 2);
        rows += "\r\n";
    }
    return rows;
}
