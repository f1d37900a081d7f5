// The running average of the latest blocks.
#include "BlockAverage.h"

#include <algorithm>

bool IsAverageCount(long long count) {
    return count >= kFewestAveraged && count <= kMostAveraged;
}

BlockAverage::BlockAverage(int count)
    : count_(std::clamp(count, 1, kMostAveraged)) {
    blocks_.resize(std::size_t(count_));
}

void BlockAverage::Add(std::span<const std::uint8_t, device::kSamplesPerBlock> block) {
    auto& slot = blocks_[next_];
    if (full()) {
        for (std::size_t i = 0; i < slot.size(); ++i)
            sums_[i] -= slot[i];
    } else {
        ++held_;
    }
    std::copy(block.begin(), block.end(), slot.begin());
    for (std::size_t i = 0; i < slot.size(); ++i)
        sums_[i] += slot[i];
    next_ = (next_ + 1) % blocks_.size();
}

void BlockAverage::Clear() {
    next_ = 0;
    held_ = 0;
    sums_.fill(0);
}

AveragedBlock BlockAverage::average() const {
    AveragedBlock average{};
    if (held_ == 0)
        return average;
    for (std::size_t i = 0; i < average.size(); ++i)
        average[i] = double(sums_[i]) / double(held_);
    return average;
}

AveragedBlock Widened(std::span<const std::uint8_t, device::kSamplesPerBlock> block) {
    AveragedBlock widened{};
    std::copy(block.begin(), block.end(), widened.begin());
    return widened;
}
