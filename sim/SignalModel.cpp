// The device's inputs as functions of time.
#include "SignalModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double Phase(double frequencyHz, std::int64_t tick) {
    const double seconds =
        double(tick) * std::chrono::duration<double>(SignalModel::kSamplePeriod).count();
    const double cycles = seconds * frequencyHz;
    return cycles - std::floor(cycles);
}

// A linear edge covers 10 % to 90 % of its way in 0.8 of its time.
constexpr double kRiseShare = 0.8;

// A square wave of period 1 between -1 and 1: a rising edge centred on phase 0, high for
// `duty` of the period, a falling edge centred on `duty`, each `edge` long (in periods).
double Square(double phase, double duty, double edge) {
    const double half = edge / 2;
    const double fromRise = phase < 0.5 ? phase : phase - 1.0;
    if (std::abs(fromRise) < half)
        return fromRise / half;
    if (std::abs(phase - duty) < half)
        return (duty - phase) / half;
    return phase < duty ? 1.0 : -1.0;
}

// A wave of period 1 between -1 and 1.
double Wave(const AnalogInput& input, double phase) {
    switch (input.wave) {
    case AnalogInput::Wave::Triangle:
        return 1.0 - 4.0 * std::abs(phase - 0.5);
    case AnalogInput::Wave::Square: {
        // Edges no longer than the shorter of the two levels, so that each edge is whole.
        const double edge = std::min(
            {input.riseMs / kRiseShare / 1000.0 * input.frequencyHz, input.duty, 1.0 - input.duty});
        return Square(phase, input.duty, edge);
    }
    case AnalogInput::Wave::Sine:
        break;
    }
    return std::sin(2.0 * std::numbers::pi * phase);
}

// Noise that depends only on the tick, so that the same instant always reads the same value.
double Noise(std::int64_t tick, std::uint64_t stream) {
    std::uint64_t z = std::uint64_t(tick) * 0x9e3779b97f4a7c15ULL + stream * 0xd1b54a32d192ed03ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return double(z >> 11) / double(1ULL << 53) * 2.0 - 1.0;
}

} // namespace

std::uint8_t SignalModel::sample(const AnalogInput& input, std::int64_t tick,
                                 std::uint64_t stream) {
    double value = input.offset + input.amplitude * Wave(input, Phase(input.frequencyHz, tick));
    if (input.noise > 0.0)
        value += input.noise * Noise(tick, stream);
    return std::uint8_t(std::clamp(std::lround(value), 0L, long(device::kTopCode)));
}

bool SignalModel::digital0(std::int64_t tick) const {
    return Phase(digitalFrequencyHz, tick) < 0.5;
}

std::optional<std::int64_t> SignalModel::findTrigger(const TriggerCondition& condition,
                                                     std::int64_t from, std::int64_t to) const {
    using Kind = TriggerCondition::Kind;
    const int level = condition.level;
    const auto holds = [&](std::int64_t t) {
        switch (condition.kind) {
        case Kind::FreeRun:
            return true;
        case Kind::RisingA:
            return sampleA(t - 1) < level && sampleA(t) >= level;
        case Kind::FallingA:
            return sampleA(t - 1) > level && sampleA(t) <= level;
        case Kind::RisingB:
            return sampleB(t - 1) < level && sampleB(t) >= level;
        case Kind::FallingB:
            return sampleB(t - 1) > level && sampleB(t) <= level;
        case Kind::RisingDigital:
            return !digital0(t - 1) && digital0(t);
        case Kind::FallingDigital:
            return digital0(t - 1) && !digital0(t);
        }
        return false;
    };
    for (std::int64_t t = from; t < to; ++t) {
        if (holds(t))
            return t;
    }
    return std::nullopt;
}
