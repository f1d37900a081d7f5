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

QByteArray CsvRows(std::span<const std::uint8_t, kSampleFileLines> samples,
                   std::optional<int> block) {
    static_assert(1000 % kSamplePeriodMicroseconds == 0,
                  "the time column is exact with one decimal");
    const QByteArray lead = block ? QByteArray::number(*block) + ',' : QByteArray();
    QByteArray text;
    text.reserve(static_cast<qsizetype>(samples.size() * kLongestRow));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int tenthsOfMs = int(i) * kSamplePeriodMicroseconds / 100;
        text.append(lead)
            .append(QByteArray::number(qulonglong(i)))
            .append(',')
            .append(Tenths(tenthsOfMs))
            .append(',')
            .append(QByteArray::number(samples[i]))
            .append(',')
            .append(QByteArrayView(CodeVolts(samples[i])))
            .append("\r\n");
    }
    return text;
}

QByteArray AveragedCsvRows(std::span<const double> average, std::optional<int> block) {
    const QByteArray lead = block ? QByteArray::number(*block) + ',' : QByteArray();
    QByteArray text;
    text.reserve(static_cast<qsizetype>(average.size() * 2 * kLongestRow));
    for (std::size_t i = 0; i < average.size(); ++i) {
        const int tenthsOfMs = int(i) * kSamplePeriodMicroseconds / 100;
        text.append(lead)
            .append(QByteArray::number(qulonglong(i)))
            .append(',')
            .append(Tenths(tenthsOfMs))
            .append(',')
            .append(Trimmed(average[i], kAverageRawDecimals))
            .append(',')
            .append(Trimmed(average[i] / kUnitsPerVolt, kAverageVoltDecimals))
            .append("\r\n");
    }
    return text;
}
