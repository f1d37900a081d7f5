// Measurements as text.
#include "MeasurementText.h"

#include "DeviceFacts.h"
#include "Statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

std::string WithUnit(const ItemInfo& info, double value) {
    return FormatNumber(value, info.decimals) + ' ' + std::string(info.unit);
}

void AppendStatistics(std::string& text, const ItemInfo& info, const ItemStatistics& item) {
    text += '\t' + std::to_string(item.count);
    for (const double value : {item.min, item.max, item.mean})
        text += '\t' + (item.count > 0 ? FormatNumber(value, info.decimals) : std::string());
    text += '\t' + (item.count > 0
                        ? FormatNumber(item.StdDev(), SpreadDecimals(item.StdDev(), info.decimals))
                        : std::string());
}

constexpr int kCentivoltsPerCode = 100 / int(device::kCodesPerVolt);
static_assert(kCentivoltsPerCode * device::kCodesPerVolt == 100,
              "a code is a whole number of hundredths of a volt");
constexpr int kVoltsLength = 4; // "5.10"
constexpr auto kCodeVolts = [] {
    std::array<std::array<char, kVoltsLength>, device::kTopCode + 1> table{};
    for (int code = 0; code <= device::kTopCode; ++code) {
        const int centivolts = code * kCentivoltsPerCode;
        table[std::size_t(code)] = {char('0' + centivolts / 100), '.',
                                    char('0' + centivolts / 10 % 10), char('0' + centivolts % 10)};
    }
    return table;
}();

// Two significant digits of a spread, and no more digits than a double holds.
constexpr int kSpreadDigits = 2;
constexpr int kMostDecimals = 15;

constexpr char kStatisticsHeadings[] = "\tcount\tmin\tmax\tmean\tstd dev";

} // namespace

std::string FormatNumber(double value, int decimals) {
    // snprintf with "%f" is locale dependent only in its decimal point, which no program
    // here sets away from the C locale's.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length <= 0)
        return {};
    std::string result;
    if (std::size_t(length) < sizeof text) {
        result.assign(text, std::size_t(length));
    } else {
        // Longer than the buffer (1e80 has 81 digits): written again where it fits.
        result.resize(std::size_t(length));
        std::snprintf(result.data(), result.size() + 1, "%.*f", decimals, value);
    }
    if (result.find_first_not_of("-0.") == std::string::npos && result.front() == '-')
        result.erase(0, 1); // no "-0.00"
    return result;
}

std::string_view CodeVolts(std::uint8_t code) {
    return {kCodeVolts[code].data(), kCodeVolts[code].size()};
}

int SpreadDecimals(double spread, int decimals) {
    if (!(spread > 0) || !std::isfinite(spread))
        return decimals;
    const int needed = kSpreadDigits - 1 - int(std::floor(std::log10(spread)));
    return std::clamp(needed, decimals, std::max(decimals, kMostDecimals));
}

std::string ShortNumber(double value, int decimals) {
    std::string text = FormatNumber(value, decimals);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

std::string BoundText(const ItemInfo& info, Reading::Bound bound, double limit) {
    const char* relation = "";
    switch (bound) {
    case Reading::Bound::None:
        break;
    case Reading::Bound::Below:
        relation = "< ";
        break;
    case Reading::Bound::AtMost:
        relation = "≤ ";
        break;
    case Reading::Bound::AtLeast:
        relation = "≥ ";
        break;
    }
    return relation + ShortNumber(limit, info.decimals) + ' ' + std::string(info.unit);
}

std::string ReadingText(const ItemInfo& info, const Reading& reading) {
    return reading.value ? WithUnit(info, *reading.value) : reading.reason;
}

std::string MeasurementsText(const Measurements& measurements, const Statistics* statistics) {
    std::string text = "item\treading";
    if (statistics)
        text += kStatisticsHeadings;
    text += '\n';
    for (const ItemInfo& info : Items()) {
        text += std::string(info.name) + '\t' + ReadingText(info, measurements[info.item]);
        if (statistics)
            AppendStatistics(text, info, (*statistics)[info.item]);
        text += '\n';
    }
    return text;
}

std::string StatisticsText(const Statistics& statistics) {
    std::string text = std::string("item") + kStatisticsHeadings + '\n';
    for (const ItemInfo& info : Items()) {
        if (statistics[info.item].count == 0)
            continue;
        text += std::string(info.key);
        AppendStatistics(text, info, statistics[info.item]);
        text += '\n';
    }
    return text;
}
