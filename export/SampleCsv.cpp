// Sample blocks as comma-separated values.
#include "SampleCsv.h"

namespace {

constexpr std::size_t kLongestRow = 32; // "123456,500,100.0,255,5.10" and CR LF

// `value` hundredths (or tenths, with `decimals` 1) as exact decimal text, without the rounding
// of a floating-point conversion.
QByteArray Fixed(int value, int decimals) {
    const int scale = decimals == 1 ? 10 : 100;
    QByteArray fraction = QByteArray::number(value % scale);
    return QByteArray::number(value / scale) + '.' + fraction.rightJustified(decimals, '0');
}

} // namespace

QByteArray CsvHeader(bool withBlock) {
    return withBlock ? QByteArrayLiteral("block,index,time_ms,raw,volts\r\n")
                     : QByteArrayLiteral("index,time_ms,raw,volts\r\n");
}

QByteArray CsvRows(std::span<const std::uint8_t, kSampleFileLines> samples,
                   std::optional<int> block) {
    static_assert(1000 % kSamplePeriodMicroseconds == 0 && 100 % kUnitsPerVolt == 0,
                  "the time and volts columns are exact with one and two decimals");
    const QByteArray lead = block ? QByteArray::number(*block) + ',' : QByteArray();
    QByteArray text;
    text.reserve(static_cast<qsizetype>(samples.size() * kLongestRow));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int tenthsOfMs = int(i) * kSamplePeriodMicroseconds / 100;
        const int centivolts = samples[i] * (100 / kUnitsPerVolt);
        text.append(lead)
            .append(QByteArray::number(qulonglong(i)))
            .append(',')
            .append(Fixed(tenthsOfMs, 1))
            .append(',')
            .append(QByteArray::number(samples[i]))
            .append(',')
            .append(Fixed(centivolts, 2))
            .append("\r\n");
    }
    return text;
}
