// The block in frequency: a windowed spectrum in dBV and the figures read from it (IEEE 1241).
#pragma once

#include "DeviceFacts.h"
#include "Measurements.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

enum class WindowFunction {
    Hann,    // the default: low leakage, a fair amplitude
    FlatTop, // amplitudes within 0.1 dB wherever a tone falls between bins
    Rect,    // no window, for tones that fit the block exactly
};

std::string_view WindowName(WindowFunction window); // "hann", "flattop", "rect"
std::optional<WindowFunction> ParseWindowFunction(std::string_view name);

struct SpectrumOptions {
    WindowFunction window = WindowFunction::Hann;
    double sampleIntervalMs = device::kSampleIntervalMs;
    double codesPerVolt = device::kCodesPerVolt;
};

// The one-sided spectrum of the even number of samples a block holds (500 of 501: 100 ms, so
// bins 10 Hz apart), from 0 Hz to the Nyquist frequency. Each bin is corrected for the window so
// that a sine centred on it reads its RMS: a 2 V peak sine reads +3.01 dBV.
struct Spectrum {
    WindowFunction window = WindowFunction::Hann;
    double binHz = 0.0;
    // Per bin, in V² (an RMS value squared); empty for fewer than 4 samples.
    std::vector<double> power;

    std::size_t bins() const { return power.size(); }
    double frequencyHz(std::size_t bin) const { return double(bin) * binHz; }
    // A bin's level in dBV; a bin of no power reads kFloorDbv.
    double dbv(std::size_t bin) const;
    // Every bin's level, from 0 Hz up.
    std::vector<double> levels() const;
};

// The lowest level a bin reads, in dBV: far below what 8 bits or an average of them resolve.
inline constexpr double kFloorDbv = -200.0;

// `codes` fractional or whole, codesPerVolt to the volt.
Spectrum ComputeSpectrum(std::span<const double> codes, const SpectrumOptions& options = {});

// The figures of the spectrum, each a value or the reason there is none: the fundamental's
// frequency in Hz; THD (the harmonics within the band against the fundamental), SINAD, SNR and
// SFDR in dB; ENOB in bits against the device's full scale.
struct SpectrumTone {
    int harmonic = 1; // 1 for the fundamental
    double hz = 0.0;
    double dbv = 0.0; // its RMS, whatever bins it spreads over
};

struct SpectrumFigures {
    Reading fundamentalHz;
    Reading thdDb;
    Reading sinadDb;
    Reading snrDb;
    Reading sfdrDb;
    Reading enobBits;
    // The fundamental, then each harmonic that stands out of the noise; none without a
    // fundamental.
    std::vector<SpectrumTone> tones;
};

// The figures are read from a spectrum of their own, less the mean and under a window whose
// leakage stays below 8 bits' noise, so that they do not depend on the window shown.
SpectrumFigures MeasureSpectrum(std::span<const double> codes, const SpectrumOptions& options = {});
