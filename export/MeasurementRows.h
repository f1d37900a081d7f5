// A block's measurements as the capture writes them: two JSON objects, or a CSV row.
#pragma once

#include "BlockRecord.h"

#include <QByteArray>

struct Measurements;

// ,"measurements":{"min_v":0.56,...,"fall_ms":null},"unmeasured":{"fall_ms":"no falling edge"}
// : every item's value (null where there is none) and the reason for each null, in the
// items' order; to follow a JSON object's last member.
QByteArray MeasurementsJsonMembers(const Measurements& measurements);

// "block,fetched,min_v,...,fall_ms" and CR LF.
QByteArray MeasurementsCsvHeader();
// The block's number, its time and every item's value, an empty cell where there is none;
// CR LF.
QByteArray MeasurementsCsvRow(const BlockRecord& block, const Measurements& measurements);
