// The average of the latest blocks, sample by sample: more than 8 bits out of a noisy input.
#pragma once

#include "DeviceFacts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A block of fractional codes: an average, or a block of whole codes widened.
using AveragedBlock = std::array<double, device::kSamplesPerBlock>;

// Averages of 2 to 256 blocks are offered; a count outside that averages nothing.
inline constexpr int kFewestAveraged = 2;
inline constexpr int kMostAveraged = 256;
bool IsAverageCount(long long count);

// The running average of the latest `count` blocks added. Sums are kept in integers, so an
// average of any length is exact and costs one pass over the block to add.
class BlockAverage {
public:
    explicit BlockAverage(int count);

    void Add(std::span<const std::uint8_t, device::kSamplesPerBlock> block);
    void Clear();

    int count() const { return count_; }
    // Blocks held, up to count().
    int held() const { return int(held_); }
    bool full() const { return held_ == std::size_t(count_); }
    // The average of the blocks held; all 0 while none is.
    AveragedBlock average() const;

private:
    int count_;
    std::vector<std::array<std::uint8_t, device::kSamplesPerBlock>> blocks_;
    std::size_t next_ = 0;
    std::size_t held_ = 0;
    std::array<std::uint32_t, device::kSamplesPerBlock> sums_{};
};

// A block of whole codes as fractional ones, for what measures both.
AveragedBlock Widened(std::span<const std::uint8_t, device::kSamplesPerBlock> block);
