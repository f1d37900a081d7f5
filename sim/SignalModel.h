// The device's inputs as functions of time, and where a trigger condition occurs in them.
#pragma once

#include "DeviceFacts.h"

#include <chrono>
#include <cstdint>
#include <optional>

// One analog input: a periodic wave in sample units (50 per volt, 0..255) with optional noise.
struct AnalogInput {
    enum class Wave { Sine, Triangle, Square };
    Wave wave = Wave::Sine;
    double frequencyHz = 30.0;
    double amplitude = 100.0;
    double offset = 125.0;
    // Peak deviation of the noise added to every sample.
    double noise = 0.0;
    // A square wave's share of each period at its high level (at the middle of its edges),
    // and the time its edges take from 10 % to 90 % of the way; 0 for an edge within one
    // sample. Edges are straight lines.
    double duty = 0.5;
    double riseMs = 0.0;
};

// When the device records: at once, or on an edge of one input.
struct TriggerCondition {
    enum class Kind {
        FreeRun,
        RisingA,
        FallingA,
        RisingB,
        FallingB,
        RisingDigital,
        FallingDigital
    };
    Kind kind = Kind::FreeRun;
    // Threshold in sample units; only the analog kinds use it.
    std::uint8_t level = 128;
};

class SignalModel {
public:
    // The device samples its inputs once a sample interval; time is counted in these ticks.
    static constexpr std::chrono::microseconds kSamplePeriod = device::kSampleInterval;

    AnalogInput a;
    AnalogInput b{AnalogInput::Wave::Triangle, 45.0, 100.0, 125.0, 0.0};
    double digitalFrequencyHz = 20.0;

    std::uint8_t sampleA(std::int64_t tick) const { return sample(a, tick, 0); }
    std::uint8_t sampleB(std::int64_t tick) const { return sample(b, tick, 1); }
    bool digital0(std::int64_t tick) const;

    // The first tick in [from, to) at which the condition holds: for an edge, the first sample
    // at or past the level (or the new digital state) when the sample before was not.
    std::optional<std::int64_t> findTrigger(const TriggerCondition& condition, std::int64_t from,
                                            std::int64_t to) const;

private:
    static std::uint8_t sample(const AnalogInput& input, std::int64_t tick, std::uint64_t stream);
};
