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
