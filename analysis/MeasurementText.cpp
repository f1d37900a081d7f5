// Measurements as text.
#include "MeasurementText.h"

#include "Statistics.h"

#include <cmath>
#include <cstdio>

namespace {

std::string WithUnit(const ItemInfo& info, double value) {
    return FormatNumber(value, info.decimals) + ' ' + std::string(info.unit);
}

void AppendStatistics(std::string& text, const ItemInfo& info, const ItemStatistics& item) {
    text += '\t' + std::to_string(item.count);
    for (const double value : {item.min, item.max, item.mean, item.StdDev()})
        text += '\t' + (item.count > 0 ? FormatNumber(value, info.decimals) : std::string());
}

constexpr char kStatisticsHeadings[] = "\tcount\tmin\tmax\tmean\tstd dev";

} // namespace

std::string FormatNumber(double value, int decimals) {
    // snprintf with "%f" is locale dependent only in its decimal point, which no program
    // here sets away from the C locale's.
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string result(text, length > 0 ? std::size_t(length) : 0);
    if (result.find_first_not_of("-0.") == std::string::npos && result.front() == '-')
        result.erase(0, 1); // no "-0.00"
    return result;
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
