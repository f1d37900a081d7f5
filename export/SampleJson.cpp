// Sample blocks as JSON Lines.
#include "SampleJson.h"

#include "JsonText.h"
#include "MeasurementRows.h"

namespace {

constexpr std::size_t kLongestLine = 2200; // 501 values of up to 4 characters and the fields

} // namespace

QByteArray JsonLine(const BlockRecord& block) {
    // Written field by field, so the keys keep this order (QJsonObject sorts them).
    QByteArray line;
    line.reserve(static_cast<qsizetype>(kLongestLine));
    line.append("{\"block\":")
        .append(QByteArray::number(block.number))
        .append(",\"fetched\":")
        .append(block.fetched.isValid()
                    ? JsonString(block.fetched.toUTC().toString(Qt::ISODateWithMs))
                    : QByteArrayLiteral("null"))
        .append(",\"trigger\":")
        .append(block.trigger.isEmpty() ? QByteArrayLiteral("null") : JsonString(block.trigger))
        .append(",\"level\":")
        .append(block.level ? QByteArray::number(*block.level) : QByteArrayLiteral("null"))
        .append(",\"samples\":[");
    if (block.isAverage()) {
        for (std::size_t i = 0; i < block.average.size(); ++i)
            line.append(i == 0 ? "" : ",").append(JsonNumber(block.average[i]));
        line.append("],\"averaged\":").append(QByteArray::number(block.averaged));
    } else {
        for (std::size_t i = 0; i < block.samples.size(); ++i)
            line.append(i == 0 ? "" : ",").append(QByteArray::number(block.samples[i]));
        line.append(']');
    }
    if (block.measurements)
        line.append(MeasurementsJsonMembers(*block.measurements));
    return line.append("}\n");
}
