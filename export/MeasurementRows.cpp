// A block's measurements as JSON members or a CSV row.
#include "MeasurementRows.h"

#include "JsonText.h"
#include "Measurements.h"

namespace {

// Enough digits for any item's resolution, without the noise of a double's last ones.
constexpr int kSignificantDigits = 9;

QByteArray Number(double value) {
    return QByteArray::number(value, 'g', kSignificantDigits);
}

QByteArray Key(const ItemInfo& info) {
    return QByteArray(info.key.data(), qsizetype(info.key.size()));
}

} // namespace

QByteArray MeasurementsJsonMembers(const Measurements& measurements) {
    QByteArray values = ",\"measurements\":{";
    QByteArray reasons = ",\"unmeasured\":{";
    bool firstReason = true;
    for (const ItemInfo& info : Items()) {
        const Reading& reading = measurements[info.item];
        if (info.item != Items().front().item)
            values.append(',');
        values.append('"').append(Key(info)).append("\":");
        if (reading.value) {
            values.append(Number(*reading.value));
            continue;
        }
        values.append("null");
        reasons.append(firstReason ? "\"" : ",\"")
            .append(Key(info))
            .append("\":")
            .append(JsonString(QString::fromStdString(reading.reason)));
        firstReason = false;
    }
    return values.append('}') + reasons.append('}');
}

QByteArray MeasurementsCsvHeader() {
    QByteArray header = "block,fetched";
    for (const ItemInfo& info : Items())
        header.append(',').append(Key(info));
    return header.append("\r\n");
}

QByteArray MeasurementsCsvRow(const BlockRecord& block, const Measurements& measurements) {
    QByteArray row = QByteArray::number(block.number) + ',' +
                     block.fetched.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    for (const ItemInfo& info : Items()) {
        row.append(',');
        if (const auto& value = measurements[info.item].value)
            row.append(Number(*value));
    }
    return row.append("\r\n");
}
