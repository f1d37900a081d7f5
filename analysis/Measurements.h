// Measurements of a sample block or a span of it: levels from a histogram, times from crossings.
#pragma once

#include "DeviceFacts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every item, in the order the capture, the window and the remote interface list them.
enum class Item {
    Min,
    Max,
    Vpp,
    Mean,
    Rms,
    AcRms,
    High,
    Low,
    Amplitude,
    Frequency,
    Period,
    PosWidth,
    NegWidth,
    Duty,
    Rise,
    Fall,
    // Of the block's spectrum (Spectrum.h), as IEEE 1241 defines them.
    Fundamental,
    Thd,
    Sinad,
    Snr,
    Sfdr,
    Enob,
};
inline constexpr std::size_t kItemCount = static_cast<std::size_t>(Item::Enob) + 1;

struct ItemInfo {
    Item item;
    std::string_view key;  // as the capture writes it: "frequency_hz"
    std::string_view name; // for people: "Frequency"
    std::string_view unit; // "V", "Hz", "ms", "%", "dB", "bits"
    std::string_view scpi; // the SCPI query's mnemonic, long form in upper case: "FREQuency"
    int decimals;          // shown with this many digits after the point
};

// Whether the item is read from the block's spectrum rather than from its levels and crossings.
constexpr bool FromSpectrum(Item item) {
    return item >= Item::Fundamental;
}

// The table of items, in Item order.
std::span<const ItemInfo, kItemCount> Items();
const ItemInfo& Info(Item item);
// The item whose key is `key`; nullptr when there is none.
const ItemInfo* FindItem(std::string_view key);

struct MeasureOptions {
    double sampleIntervalMs = device::kSampleIntervalMs;
    double codesPerVolt = device::kCodesPerVolt;
    // An edge is counted where the signal leaves a band this many codes either side of the
    // middle of low and high, so that noise within the band is no edge. Unset, the band follows
    // the block's own noise; 0 counts every crossing of the middle.
    std::optional<double> hysteresisCodes;
    // The items of the spectrum too; without them, those items say they were not asked for.
    bool spectrum = true;
};

// One item's result: a value in its unit, or none and a reason. A reason may carry a bound the
// true value is known to keep ("< 0.2 ms" for an edge within one sample, "≥ 5.10 V" clipped).
struct Reading {
    enum class Bound { None, Below, AtMost, AtLeast };

    std::optional<double> value;
    std::string reason; // empty when there is a value
    Bound bound = Bound::None;
    double limit = 0.0; // the bound, in the item's unit

    explicit operator bool() const { return value.has_value(); }

    static Reading Of(double value) {
        Reading reading;
        reading.value = value;
        return reading;
    }
    static Reading Because(std::string reason) {
        Reading reading;
        reading.reason = std::move(reason);
        return reading;
    }
};

struct Measurements {
    std::array<Reading, kItemCount> readings;
    // Samples measured; 0 for an empty span.
    std::size_t samples = 0;

    const Reading& operator[](Item item) const { return readings[static_cast<std::size_t>(item)]; }
    Reading& operator[](Item item) { return readings[static_cast<std::size_t>(item)]; }
};

// Measures every item of `codes`, codesPerVolt to the volt, 0 and 255 where the input clips.
// Codes may be fractional (an average of blocks lies between them). Pure: the same codes and
// options always give the same result.
Measurements Measure(std::span<const double> codes, const MeasureOptions& options = {});
// The same for a block as the device sends it, one 8-bit code a sample.
Measurements Measure(std::span<const std::uint8_t> samples, const MeasureOptions& options = {});
