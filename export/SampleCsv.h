// Sample blocks as comma-separated values (RFC 4180): a header, then one row per sample.
#pragma once

#include "SampleFile.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>

// The device samples every 0.2 ms and measures 50 units per volt (0 to 255 for 0 to 5.1 V).
inline constexpr int kSamplePeriodMicroseconds = 200;
inline constexpr int kUnitsPerVolt = 50;

// "index,time_ms,raw,volts", led by "block," when the rows carry a block number; CR LF.
QByteArray CsvHeader(bool withBlock);

// One row per sample: the index 0..500, the time in ms with one decimal (0.0 to 100.0), the
// raw value and the volts with two decimals, each row ended by CR LF. With `block`, every row
// starts with that number.
QByteArray CsvRows(std::span<const std::uint8_t, kSampleFileLines> samples,
                   std::optional<int> block = std::nullopt);
