// Statistics of every item over many blocks.
#pragma once

#include "Measurements.h"

#include <array>
#include <cstddef>

// Count, extremes, mean and standard deviation of one item's values, updated one at a time
// (Welford's way, so that a long run loses no precision).
struct ItemStatistics {
    std::size_t count = 0;
    double min = 0.0;
    double max = 0.0;
    double mean = 0.0;
    double squares = 0.0; // sum of squared deviations from the mean

    void Add(double value);
    // The sample standard deviation; 0 for fewer than two values.
    double StdDev() const;
};

class Statistics {
public:
    // Counts every item that has a value; an item without one counts nowhere.
    void Add(const Measurements& measurements);
    void Reset() { *this = Statistics(); }

    // Blocks added since the start or the last Reset.
    std::size_t blocks() const { return blocks_; }
    const ItemStatistics& operator[](Item item) const {
        return items_[static_cast<std::size_t>(item)];
    }

private:
    std::array<ItemStatistics, kItemCount> items_{};
    std::size_t blocks_ = 0;
};
