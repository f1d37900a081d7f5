// Measurements as text: one reading, a table of them, the statistics of many blocks.
#pragma once

#include "Measurements.h"

#include <cstdint>
#include <string>
#include <string_view>

class Statistics;

// `value` with `decimals` digits after the point, in the C locale: "2.50". Any finite value,
// however large.
std::string FormatNumber(double value, int decimals);
// `code` in volts, exactly, with two decimals: "2.50". A code is a whole number of 0.02 V
// steps, which two decimals hold without the rounding of a floating-point conversion.
std::string_view CodeVolts(std::uint8_t code);
// The digits after the point a standard deviation needs for two significant ones, and at
// least `decimals`, the digits of the values it is of.
int SpreadDecimals(double spread, int decimals);
// `value` with at most `decimals` digits after the point, no trailing zeros: "5.1", "0".
std::string ShortNumber(double value, int decimals = 3);
// "≥ 5.1 V", "< 0.2 ms".
std::string BoundText(const ItemInfo& info, Reading::Bound bound, double limit);
// "50.00 Hz", or the reason there is none.
std::string ReadingText(const ItemInfo& info, const Reading& reading);

// One line per item, columns apart by tabs: its name, its reading and, given `statistics`,
// their count, minimum, maximum, mean and standard deviation; a line of headings first.
std::string MeasurementsText(const Measurements& measurements,
                             const Statistics* statistics = nullptr);
// The statistics alone, one line per item that has a value in some block.
std::string StatisticsText(const Statistics& statistics);
