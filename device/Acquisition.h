// The acquisition state: the last complete sample block and the trigger the next arm sends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "DeviceFacts.h"

inline constexpr std::size_t kSampleCount = device::kSamplesPerBlock;
using SampleBlock = std::array<std::uint8_t, kSampleCount>;

// Written only by ReadSamples, and only with a block that arrived whole; all 0 at start.
extern SampleBlock Samples;
// Threshold in sample units for the analog triggers.
extern std::int32_t TriggerLevel;
// The levels the window's selector offers, and so the only ones a program arms with.
inline constexpr std::int32_t kLowestTriggerLevel = 1;
inline constexpr std::int32_t kHighestTriggerLevel = 254;
// 0 free run, 1..4 rising/falling on analog A/B, 5..6 rising/falling on digital input 0.
extern std::int32_t TriggerMode;
