// Sample blocks as comma-separated values.
#include "SampleCsv.h"

#include "MeasurementText.h"

namespace {

constexpr std::size_t kLongestRow = 32; // "123456,500,100.0,255,5.10" and CR LF

// `tenths` as exact decimal text with one decimal, without the rounding of a floating-point
// conversion.
QByteArray Tenths(int tenths) {
    return QByteArray::number(tenths / 10) + '.' + QByteArray::number(tenths % 10);
}

// An average of 256 blocks is a whole number of 256ths of a code, whose decimals end within
// 8 places, and of 12800ths of a volt, within 9.
constexpr int kAverageRawDecimals = 8;
constexpr int kAverageVoltDecimals = 9;

// `value` rounded to `decimals` places, without the zeros that end it.
QByteArray Trimmed(double value, int decimals) {
    QByteArray text = QByteArray::number(value, 'f', decimals);
    while (text.endsWith('0'))
        text.chop(1);
    if (text.endsWith('.'))
        text.chop(1);
    return text == "-0" ? QByteArrayLiteral("0") : text;
}

} // namespace

QByteArray CsvHeader(bool withBlock) {
    return withBlock ? QByteArrayLiteral("block,index,time_ms,raw,volts\r\n")
                     : QByteArrayLiteral("index,time_ms,raw,volts\r\n");
}

namespace {

// One row per sample: its index and time, then what `cells` appends for it (raw and volts).
template <typename Cells>
QByteArray Rows(std::size_t count, std::optional<int> block, qsizetype longestRow, Cells cells) {
    static_assert(1000 % kSamplePeriodMicroseconds == 0,
                  "the time column is exact with one decimal");
    const QByteArray lead = block ? QByteArray::number(*block) + ',' : QByteArray();
    QByteArray text;
    text.reserve(qsizetype(count) * longestRow);
    for (std::size_t i = 0; i < count; ++i) {
        const int tenthsOfMs = int(i) * kSamplePeriodMicroseconds / 100;
        text.append(lead)
            .append(QByteArray::number(qulonglong(i)))
            .append(',')
            .append(Tenths(tenthsOfMs))
            .append(',');
        cells(text, i);
        text.append("\r\n");
    }
    return text;
}

} // namespace

QByteArray CsvRows(std::span<const std::uint8_t, kSampleFileLines> samples,
                   std::optional<int> block) {
    return Rows(samples.size(), block, kLongestRow, [&](QByteArray& text, std::size_t i) {
        text.append(QByteArray::number(samples[i]))
            .append(',')
            .append(QByteArrayView(CodeVolts(samples[i])));
    });
}

QByteArray AveragedCsvRows(std::span<const double> average, std::optional<int> block) {
    return Rows(average.size(), block, 2 * kLongestRow, [&](QByteArray& text, std::size_t i) {
        text.append(Trimmed(average[i], kAverageRawDecimals))
            .append(',')
            .append(Trimmed(average[i] / kUnitsPerVolt, kAverageVoltDecimals));
    });
}
