// Statistics of every item over many blocks.
#include "Statistics.h"

#include <algorithm>
#include <cmath>

void ItemStatistics::Add(double value) {
    if (count == 0) {
        min = max = value;
    } else {
        min = std::min(min, value);
        max = std::max(max, value);
    }
    ++count;
    const double delta = value - mean;
    mean += delta / double(count);
    squares += delta * (value - mean);
}

double ItemStatistics::StdDev() const {
    return count < 2 ? 0.0 : std::sqrt(squares / double(count - 1));
}

void Statistics::Add(const Measurements& measurements) {
    ++blocks_;
    for (std::size_t i = 0; i < kItemCount; ++i)
        if (const auto& value = measurements.readings[i].value)
            items_[i].Add(*value);
}
