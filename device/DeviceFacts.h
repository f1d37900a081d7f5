// What the device is, written once: the block it records, how far apart its samples are and how
// its codes stand for volts. Every layer that counts samples or turns codes into volts reads it.
#pragma once

#include <chrono>
#include <cstddef>

namespace device {

// Samples in one block; the plot draws the first 500 of them.
inline constexpr std::size_t kSamplesPerBlock = 501;
// Time between two samples, and so the rate the device samples at (5 kHz). Whole microseconds
// for the arithmetic that must come out exact, milliseconds for the rest.
inline constexpr std::chrono::microseconds kSampleInterval{200};
inline constexpr double kSampleIntervalMs = double(kSampleInterval.count()) / 1000.0;
inline constexpr double kSampleRateHz = 1000.0 / kSampleIntervalMs;
// Codes to the volt: code 0 is 0 V and the top code 255 is 5.1 V.
inline constexpr double kCodesPerVolt = 50.0;
inline constexpr int kTopCode = 255;
// How long recording one block takes after its trigger.
inline constexpr std::chrono::milliseconds kRecordingTime{100};

} // namespace device
