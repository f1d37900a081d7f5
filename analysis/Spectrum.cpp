// The windowed spectrum of a block and its figures, on KISS FFT's real transform.
#include "Spectrum.h"

#include "MeasurementText.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

struct WindowInfo {
    WindowFunction window;
    std::string_view name;
    // Cosine terms a0 - a1 cos(x) + a2 cos(2x) - ..., and the half width of the main lobe in
    // bins over which a tone's power is gathered, with a bin to spare for a tone between bins.
    std::array<double, 5> terms;
    std::size_t lobe;
};

constexpr std::array<WindowInfo, 3> kWindows{{
    {WindowFunction::Hann, "hann", {0.5, 0.5, 0.0, 0.0, 0.0}, 3},
    // The five-term flat top whose scalloping stays within 0.01 dB.
    {WindowFunction::FlatTop,
     "flattop",
     {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368},
     6},
    {WindowFunction::Rect, "rect", {1.0, 0.0, 0.0, 0.0, 0.0}, 2},
}};

// The figures' own window, whatever the display's: the four-term Blackman-Harris, whose side
// lobes (-92 dB) stay below what 8 bits and their averages resolve, so that a tone between bins
// leaks nothing that would read as noise. Its tones are gathered over the ±4 bins of its main
// lobe, and a bin more either side is no spur.
constexpr WindowInfo kFiguresWindow{
    WindowFunction::Hann, "blackman-harris", {0.35875, 0.48829, 0.14128, 0.01168, 0.0}, 4};
constexpr std::size_t kMainLobe = 5;

const WindowInfo& InfoOf(WindowFunction window) {
    return *std::find_if(kWindows.begin(), kWindows.end(),
                         [window](const WindowInfo& info) { return info.window == window; });
}

// Harmonics counted in THD, the fundamental's own included: up to the tenth, as far as the band
// reaches.
constexpr int kHighestHarmonic = 10;
// A fundamental stands out when it holds ten times the noise of as many bins as its lobe.
constexpr double kStandsOut = 10.0;
// A harmonic, twice the noise of its lobe.
constexpr double kHarmonicStandsOut = 2.0;
// SINAD = 6.02 N + 1.76 dB for an ideal N-bit converter and a full-scale sine.
constexpr double kSinadOfOneBitDb = 1.76;
constexpr double kDbPerBit = 6.02;

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

struct FftDeleter {
    void operator()(kiss_fftr_cfg config) const { kiss_fftr_free(config); }
};

// The transform's plan for `n` samples, made once per size and thread.
kiss_fftr_cfg PlanFor(int n) {
    thread_local int planned = 0;
    thread_local std::unique_ptr<kiss_fftr_state, FftDeleter> plan;
    if (planned != n) {
        plan.reset(kiss_fftr_alloc(n, 0, nullptr, nullptr));
        planned = n;
    }
    return plan.get();
}

// Window value i of n, the periodic form a spectrum wants.
double WindowAt(const WindowInfo& info, std::size_t i, std::size_t n) {
    const double x = 2.0 * std::numbers::pi * double(i) / double(n);
    double value = 0.0;
    double sign = 1.0;
    for (std::size_t term = 0; term < info.terms.size(); ++term) {
        value += sign * info.terms[term] * std::cos(double(term) * x);
        sign = -sign;
    }
    return value;
}

// A window's values for n samples, with their sum and the noise-equivalent bandwidth in bins
// (what a bin of white noise gathers); worked out once per window and size and thread, since
// the cosines cost more than the transform.
struct WindowValues {
    const WindowInfo* info = nullptr;
    std::vector<double> values;
    double sum = 0.0;
    double bandwidthBins = 0.0;
};

const WindowValues& ValuesOf(const WindowInfo& info, std::size_t n) {
    thread_local std::array<WindowValues, kWindows.size() + 1> made;
    WindowValues& values =
        made[std::size_t(&info == &kFiguresWindow ? kWindows.size() : &info - kWindows.data())];
    if (values.info != &info || values.values.size() != n) {
        values.info = &info;
        values.values.resize(n);
        double squares = 0.0;
        values.sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double w = WindowAt(info, i, n);
            values.values[i] = w;
            values.sum += w;
            squares += w * w;
        }
        values.bandwidthBins = double(n) * squares / (values.sum * values.sum);
    }
    return values;
}

} // namespace

std::string_view WindowName(WindowFunction window) {
    return InfoOf(window).name;
}

std::optional<WindowFunction> ParseWindowFunction(std::string_view name) {
    for (const WindowInfo& info : kWindows) {
        if (info.name == name)
            return info.window;
    }
    return std::nullopt;
}

double Spectrum::dbv(std::size_t bin) const {
    const double p = power[bin];
    return p > 0.0 ? std::max(kFloorDbv, Db(p)) : kFloorDbv;
}

namespace {

// The one-sided power spectrum of `codes` under `info`'s window, less their mean when asked.
std::vector<double> PowerSpectrum(std::span<const double> codes, const WindowInfo& info,
                                  const SpectrumOptions& options, bool lessMean) {
    const std::size_t n = codes.size() & ~std::size_t(1);
    const WindowValues& values = ValuesOf(info, n);
    const std::vector<double>& window = values.values;
    const double windowSum = values.sum;
    double weighted = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        weighted += codes[i] * window[i];
    // The mean under the window, not the plain one: a block of no whole number of periods has a
    // plain mean that would leave 0 Hz's lobe standing over the lowest bins.
    const double mean = lessMean ? weighted / windowSum : 0.0;
    std::vector<kiss_fft_scalar> in(n);
    for (std::size_t i = 0; i < n; ++i)
        in[i] = kiss_fft_scalar((codes[i] - mean) / options.codesPerVolt * window[i]);
    std::vector<kiss_fft_cpx> out(n / 2 + 1);
    kiss_fftr(PlanFor(int(n)), in.data(), out.data());

    // A sine centred on bin k gives |X[k]| = A/2 · Σw, so 2|X|²/(Σw)² is its RMS squared; 0 Hz
    // and the Nyquist bin have no mirror image and take |X|²/(Σw)².
    std::vector<double> power(out.size());
    const double scale = 1.0 / (windowSum * windowSum);
    for (std::size_t k = 0; k < out.size(); ++k) {
        const double magnitude = double(out[k].r) * out[k].r + double(out[k].i) * out[k].i;
        const bool single = k == 0 || k == out.size() - 1;
        power[k] = (single ? 1.0 : 2.0) * magnitude * scale;
    }
    return power;
}

double BinHz(std::size_t n, const SpectrumOptions& options) {
    return 1000.0 / (double(n) * options.sampleIntervalMs);
}

} // namespace

std::vector<double> Spectrum::levels() const {
    std::vector<double> levels(bins());
    for (std::size_t bin = 0; bin < levels.size(); ++bin)
        levels[bin] = dbv(bin);
    return levels;
}

Spectrum ComputeSpectrum(std::span<const double> codes, const SpectrumOptions& options) {
    Spectrum spectrum;
    spectrum.window = options.window;
    const std::size_t n = codes.size() & ~std::size_t(1);
    if (n < 4)
        return spectrum;
    spectrum.binHz = BinHz(n, options);
    spectrum.power = PowerSpectrum(codes, InfoOf(options.window), options, false);
    return spectrum;
}

SpectrumFigures MeasureSpectrum(std::span<const double> codes, const SpectrumOptions& options) {
    SpectrumFigures figures;
    const auto none = [&figures](const std::string& reason) {
        for (Reading* reading : {&figures.fundamentalHz, &figures.thdDb, &figures.sinadDb,
                                 &figures.snrDb, &figures.sfdrDb, &figures.enobBits})
            *reading = Reading::Because(reason);
        return figures;
    };
    const WindowInfo& info = kFiguresWindow;
    const std::size_t n = codes.size() & ~std::size_t(1);
    const std::size_t lobe = info.lobe;
    if (n / 2 + 1 < 8 * lobe)
        return none("too few samples for a spectrum");
    // Less the mean, 0 Hz spreads nothing over the lowest bins, and a fundamental may lie there.
    const std::vector<double> p = PowerSpectrum(codes, info, options, true);
    const std::size_t bins = p.size();
    const double binHz = BinHz(n, options);
    const double enbw = ValuesOf(info, n).bandwidthBins;

    constexpr std::size_t kLowestFundamental = 2;
    const std::size_t peak =
        std::size_t(std::max_element(p.begin() + kLowestFundamental, p.end()) - p.begin());
    const auto lobeOf = [&](std::size_t centre) {
        return std::pair{centre > lobe ? centre - lobe : 0, std::min(bins - 1, centre + lobe)};
    };

    // Which bins are a tone's: the fundamental's and the harmonics' lobes, and 0 Hz.
    std::vector<bool> tone(bins, false);
    tone[0] = true;
    const auto mark = [&](std::size_t centre) {
        const auto [from, to] = lobeOf(centre);
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t k = from; k <= to; ++k) {
            if (!tone[k]) {
                tone[k] = true;
                sum += p[k];
                ++count;
            }
        }
        return std::pair{sum, count};
    };
    const auto [fundFrom, fundTo] = lobeOf(peak);
    double weighted = 0.0;
    double fundSum = 0.0;
    for (std::size_t k = fundFrom; k <= fundTo; ++k) {
        weighted += double(k) * p[k];
        fundSum += p[k];
    }
    // A block as flat as its mean has nothing in any bin.
    if (!(fundSum > 0.0))
        return none("no fundamental stands out of the noise");
    const double fundamentalBin = weighted / fundSum;
    const auto fundamentalLobe = mark(peak);

    // The harmonics the band holds, each the strongest bin next to where it is due.
    struct Harmonic {
        int h;
        std::size_t bin;
        std::pair<double, std::size_t> lobe;
    };
    std::vector<Harmonic> harmonicLobes;
    for (int h = 2; h <= kHighestHarmonic; ++h) {
        const auto near = std::size_t(std::lround(fundamentalBin * h));
        if (near + 1 >= bins)
            break;
        std::size_t best = near;
        for (std::size_t k = near - 1; k <= near + 1; ++k) {
            if (p[k] > p[best])
                best = k;
        }
        harmonicLobes.push_back({h, best, mark(best)});
    }

    // What no tone holds, as white noise over the whole band; each tone's lobe holds its share
    // of that noise too, which is taken off it.
    double noiseSum = 0.0;
    std::size_t noiseBins = 0;
    double spur = 0.0;
    for (std::size_t k = 1; k < bins; ++k) {
        if (k + kMainLobe < peak || k > peak + kMainLobe)
            spur = std::max(spur, p[k]);
        if (!tone[k]) {
            noiseSum += p[k];
            ++noiseBins;
        }
    }
    // Not clamped one by one: a harmonic that is not there reads the noise's swing either way,
    // and only the sum of them all is known to be no less than nothing.
    double noisePerBin = noiseBins > 0 ? noiseSum / double(noiseBins) : 0.0;
    const auto tonePower = [&](std::pair<double, std::size_t> lobeSum) {
        return (lobeSum.first - noisePerBin * double(lobeSum.second)) / enbw;
    };
    // A harmonic that does not stand out of the noise is noise: its bins join the estimate of
    // the noise, which 500 samples make no better than a few tenths of a dB.
    std::vector<const Harmonic*> standing;
    for (const Harmonic& harmonic : harmonicLobes) {
        if (tonePower(harmonic.lobe) >
            kHarmonicStandsOut * noisePerBin * double(harmonic.lobe.second)) {
            standing.push_back(&harmonic);
        } else {
            noiseSum += harmonic.lobe.first;
            noiseBins += harmonic.lobe.second;
        }
    }
    noisePerBin = noiseBins > 0 ? noiseSum / double(noiseBins) : 0.0;
    const double noise = noisePerBin * double(bins - 1) / enbw;
    const double fundamental = tonePower(fundamentalLobe);
    double harmonics = 0.0;
    for (const Harmonic& harmonic : harmonicLobes)
        harmonics += tonePower(harmonic.lobe);
    harmonics = std::max(0.0, harmonics);

    const double lobeNoise = noisePerBin * double(2 * lobe + 1) / enbw;
    if (!(fundamental > kStandsOut * lobeNoise))
        return none("no fundamental stands out of the noise");
    figures.fundamentalHz = Reading::Of(fundamentalBin * binHz);
    figures.tones.push_back({1, fundamentalBin * binHz, Db(fundamental)});
    for (const Harmonic* harmonic : standing) {
        const double power = tonePower(harmonic->lobe);
        if (power > 0.0)
            figures.tones.push_back({harmonic->h, double(harmonic->bin) * binHz, Db(power)});
    }

    const bool clipped = std::any_of(codes.begin(), codes.end(), [](double code) {
        return code <= 0.0 || code >= double(device::kTopCode);
    });
    if (clipped) {
        const std::string reason = "the input is clipped";
        for (Reading* reading :
             {&figures.thdDb, &figures.sinadDb, &figures.snrDb, &figures.sfdrDb, &figures.enobBits})
            *reading = Reading::Because(reason);
        return figures;
    }
    const double nyquistHz = binHz * double(bins - 1);
    if (harmonicLobes.empty()) {
        figures.thdDb = Reading::Because("its harmonics lie beyond " +
                                         ShortNumber(nyquistHz / 1000.0, 2) + " kHz");
    } else {
        figures.thdDb = harmonics > 0.0 ? Reading::Of(Db(harmonics / fundamental))
                                        : Reading::Because("no harmonic stands out of the noise");
    }
    const double distortion = noise + harmonics;
    if (distortion > 0.0) {
        // ENOB from SINAD, of the signal as applied: an ideal 8-bit converter reads just under 8
        // bits with a sine just inside its range.
        const double sinad = Db(fundamental / distortion);
        figures.sinadDb = Reading::Of(sinad);
        figures.enobBits = Reading::Of((sinad - kSinadOfOneBitDb) / kDbPerBit);
    } else {
        figures.sinadDb = Reading::Because("no noise or distortion to measure against");
        figures.enobBits = figures.sinadDb;
    }
    figures.snrDb = noise > 0.0 ? Reading::Of(Db(fundamental / noise))
                                : Reading::Because("no noise to measure against");
    figures.sfdrDb = spur > 0.0 ? Reading::Of(Db(p[peak] / spur))
                                : Reading::Because("no spur to measure against");
    return figures;
}
