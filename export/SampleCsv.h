// Sample blocks as comma-separated values (RFC 4180): a header, then one row per sample.
#pragma once

#include "DeviceFacts.h"
#include "SampleFile.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <span>

// The device's interval and codes to the volt as whole numbers, for rows that come out exact.
inline constexpr int kSamplePeriodMicroseconds = int(device::kSampleInterval.count());
inline constexpr int kUnitsPerVolt = int(device::kCodesPerVolt);
static_assert(kUnitsPerVolt == device::kCodesPerVolt, "whole codes to the volt");

// "index,time_ms,raw,volts", led by "block," when the rows carry a block number; CR LF.
QByteArray CsvHeader(bool withBlock);

// One row per sample: the index 0..500, the time in ms with one decimal (0.0 to 100.0), the
// raw value and the volts with two decimals, each row ended by CR LF. With `block`, every row
// starts with that number.
QByteArray CsvRows(std::span<const std::uint8_t, kSampleFileLines> samples,
                   std::optional<int> block = std::nullopt);
// The same for an average of blocks: the raw value and the volts in as many decimals as an
// average of up to 256 blocks needs to be exact (8 and 9; fewer where they end in zeros).
QByteArray AveragedCsvRows(std::span<const double> average,
                           std::optional<int> block = std::nullopt);
