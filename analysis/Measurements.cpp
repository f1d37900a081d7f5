// Measurements of a sample block: one pass for the histogram, one for the noise, one for the
// crossings.
#include "Measurements.h"

#include "DeviceFacts.h"
#include "MeasurementText.h"
#include "Spectrum.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr std::array<ItemInfo, kItemCount> kItems{{
    {Item::Min, "min_v", "Minimum", "V", "VMIN", 2},
    {Item::Max, "max_v", "Maximum", "V", "VMAX", 2},
    {Item::Vpp, "vpp_v", "Peak to peak", "V", "VPP", 2},
    {Item::Mean, "mean_v", "Mean", "V", "VAVerage", 3},
    {Item::Rms, "rms_v", "RMS", "V", "VRMS", 3},
    {Item::AcRms, "ac_rms_v", "AC RMS", "V", "VACRms", 3},
    {Item::High, "high_v", "High", "V", "VTOP", 3},
    {Item::Low, "low_v", "Low", "V", "VBASe", 3},
    {Item::Amplitude, "amplitude_v", "Amplitude", "V", "VAMPlitude", 3},
    {Item::Frequency, "frequency_hz", "Frequency", "Hz", "FREQuency", 2},
    {Item::Period, "period_ms", "Period", "ms", "PERiod", 3},
    {Item::PosWidth, "pos_width_ms", "Positive width", "ms", "PWIDth", 3},
    {Item::NegWidth, "neg_width_ms", "Negative width", "ms", "NWIDth", 3},
    {Item::Duty, "duty_pct", "Duty cycle", "%", "DUTYcycle", 1},
    {Item::Rise, "rise_ms", "Rise time", "ms", "RISetime", 3},
    {Item::Fall, "fall_ms", "Fall time", "ms", "FALLtime", 3},
    {Item::Fundamental, "fundamental_hz", "Fundamental", "Hz", "FUNDamental", 1},
    {Item::Thd, "thd_db", "THD", "dB", "THD", 1},
    {Item::Sinad, "sinad_db", "SINAD", "dB", "SINAD", 1},
    {Item::Snr, "snr_db", "SNR", "dB", "SNR", 1},
    {Item::Sfdr, "sfdr_db", "SFDR", "dB", "SFDR", 1},
    {Item::Enob, "enob_bits", "ENOB", "bits", "ENOB", 2},
}};

constexpr int kTopCode = device::kTopCode;
constexpr int kCodes = kTopCode + 1;
// A level is the most frequent code refined over the codes around it when that stretch holds
// this share of its half of the range: a flat top's does, a sine's or a triangle's does not,
// and those take the extreme instead. The stretch reaches past the noise and the rounding to a
// code, never beyond an eighth of the range, so that on a small sine or triangle it cannot hold
// a whole half.
constexpr double kLevelWindowPerNoise = 2.5;
constexpr double kLevelWindowRounding = 0.5;
constexpr double kLevelWindowOfRange = 0.12;
constexpr double kClearLevelShare = 0.75;
// Rise and fall run from 10 % to 90 % of the way from low to high.
constexpr double kEdgeLow = 0.1;
constexpr double kEdgeHigh = 0.9;
// Edges are counted where the signal leaves a band this many noise deviations either side of
// the middle (and at least kMinBand codes), so that noise on a level or a slow edge is no edge.
constexpr double kBandPerNoise = 3.5;
constexpr double kMinBand = 0.5;
// Times only for a signal that leaves the band on both sides, by a deviation of the noise,
// and for an amplitude of this many codes at least: otherwise the crossings would be the
// noise's, not the signal's. The extremes hold the noise's peaks, kNoisePeak deviations of it
// on either side.
constexpr double kMinTimedAmplitude = 2.5;
constexpr double kNoisePeak = 1.5;
constexpr double kBeyondBand = 1.0;
// Same-direction edges further apart than this many times the nearest two: one was missed, or
// noise made one.
constexpr double kUnevenPeriods = 1.5;
// Of Gaussian noise's absolute values, the mean of the smaller kNoiseShare of them, in
// deviations: 2 (phi(0) - phi(1.2816)) / 0.8.
constexpr double kNoiseShare = 0.8;
constexpr double kSmallerMean = 0.55861;
constexpr double kMsPerSecond = 1000.0;
constexpr double kPercent = 100.0;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Samples by the code nearest them, with the sum of their exact values so that a level of
// fractional codes keeps its fraction.
struct Histogram {
    std::array<std::uint32_t, kCodes> counts{};
    std::array<double, kCodes> sums{};

    static int Bin(double code) { return int(std::clamp(std::round(code), 0.0, double(kTopCode))); }
    void Add(double code) {
        const int bin = Bin(code);
        ++counts[bin];
        sums[bin] += code;
    }
};

struct Level {
    double code = 0.0;
    int mode = 0; // the code it stands on, to tell a clipped level
};

// The level of codes first..last: the most frequent code refined over its neighbours within
// `window` codes when they stand out clearly, otherwise none.
std::optional<Level> LevelOf(const Histogram& histogram, int first, int last, double window) {
    std::uint64_t total = 0;
    int mode = first;
    for (int code = first; code <= last; ++code) {
        total += histogram.counts[code];
        if (histogram.counts[code] > histogram.counts[mode])
            mode = code;
    }
    // Twice centred again on the mean, as the most frequent code of a noisy level may lie a
    // little off its middle.
    double centre = mode;
    std::uint64_t near = 0;
    for (int round = 0; round < 3; ++round) {
        near = 0;
        double weighted = 0.0;
        for (int code = std::max(first, int(std::ceil(centre - window)));
             code <= std::min(last, int(std::floor(centre + window))); ++code) {
            near += histogram.counts[code];
            weighted += histogram.sums[code];
        }
        if (near == 0)
            break;
        centre = weighted / double(near);
    }
    if (total == 0 || double(near) < kClearLevelShare * double(total))
        return std::nullopt;
    return Level{centre, Histogram::Bin(centre)};
}

// Room for a value a sample: on the stack for a block, so that measuring one allocates nothing,
// on the heap for more.
class Scratch {
public:
    explicit Scratch(std::size_t size)
        : size_(size) {
        if (size > stack_.size())
            heap_.resize(size);
    }
    std::span<double> span() {
        return {size_ > stack_.size() ? heap_.data() : stack_.data(), size_};
    }

private:
    std::array<double, device::kSamplesPerBlock> stack_;
    std::vector<double> heap_;
    std::size_t size_;
};

// The noise's standard deviation, in codes, from the differences of neighbouring samples (and
// of those differences), which a signal changes little between two samples: the mean of the
// smaller kNoiseShare of them, so that the steep steps of edges do not count, and of whole
// codes enough of them that a noise of less than a code still shows. Of the two, the smaller:
// a fast signal inflates the second differences, a slope the first ones.
double NoiseOf(std::span<const double> samples) {
    if (samples.size() < 4)
        return 0.0;
    Scratch scratch(samples.size() - 1);
    const auto smallerMean = [](std::span<double> steps) {
        const auto end = steps.begin() + std::ptrdiff_t(double(steps.size()) * kNoiseShare);
        std::nth_element(steps.begin(), end, steps.end());
        double sum = 0.0;
        for (auto step = steps.begin(); step != end; ++step)
            sum += *step;
        return end == steps.begin() ? 0.0 : sum / double(end - steps.begin());
    };
    const std::span<double> steps = scratch.span();
    for (std::size_t i = 1; i < samples.size(); ++i)
        steps[i - 1] = std::abs(samples[i] - samples[i - 1]);
    const double first = smallerMean(steps) / std::sqrt(2.0);
    for (std::size_t i = 2; i < samples.size(); ++i)
        steps[i - 2] = std::abs(samples[i] - 2 * samples[i - 1] + samples[i - 2]);
    const double second = smallerMean(steps.first(steps.size() - 1)) / std::sqrt(6.0);
    return std::min(first, second) / kSmallerMean;
}

// Where a straight line fitted to samples first..last passes `level`: over a noisy edge every
// sample of it counts, not the two around one noisy pass; over two samples it is the line
// between them.
double CrossingOf(std::span<const double> samples, std::size_t first, std::size_t last,
                  double level) {
    const double count = double(last - first + 1);
    double sumAt = 0.0;
    double sumCode = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        sumAt += double(i - first);
        sumCode += samples[i];
    }
    const double meanAt = sumAt / count;
    const double meanCode = sumCode / count;
    double across = 0.0;
    double along = 0.0;
    for (std::size_t i = first; i <= last; ++i) {
        const double at = double(i - first) - meanAt;
        across += at * at;
        along += at * (samples[i] - meanCode);
    }
    const double at = along == 0.0 ? meanAt : meanAt + (level - meanCode) * across / along;
    return double(first) + std::clamp(at, 0.0, double(last - first));
}

// Linear interpolation: where between samples i - 1 and i the signal passes `level`.
double CrossingAt(std::size_t i, double before, double after, double level) {
    return double(i - 1) + (level - before) / (after - before);
}

bool CrossesUp(double before, double after, double level) {
    return before < level && after >= level;
}

bool CrossesDown(double before, double after, double level) {
    return before > level && after <= level;
}

// Same-direction crossings of the middle, and the widths and edge times between them, summed
// as they come so that no list is kept.
struct Edges {
    int count = 0;
    double first = kNone;
    double last = kNone;
    double widthSum = 0.0; // from the other direction's edge before each of these
    int widths = 0;
    double timeSum = 0.0; // 10 % to 90 % (or 90 % to 10 %)
    int times = 0;
    double shortest = kNone; // the shortest and the longest time from one edge to the next
    double longest = kNone;

    void Add(double at, double otherLast, bool otherWasLatest) {
        if (count++ > 0) {
            shortest = std::isnan(shortest) ? at - last : std::min(shortest, at - last);
            longest = std::isnan(longest) ? at - last : std::max(longest, at - last);
        } else {
            first = at;
        }
        last = at;
        if (otherWasLatest) {
            widthSum += at - otherLast;
            ++widths;
        }
    }
    int Periods() const { return count >= 2 ? count - 1 : 0; }
    double Span() const { return count >= 2 ? last - first : 0.0; }
};

// Follows one direction's edge from its near level (10 % for a rise) to its far one (90 %).
struct EdgeTimer {
    double nearAt = kNone;   // the latest pass of the near level, since the last opposite edge
    double farAfter = kNone; // the first pass of the far level after it
    double pending = kNone;  // an edge counted, its far level not passed yet

    void Near(double at) {
        nearAt = at;
        farAfter = kNone;
    }
    void Far(double at, Edges& edges) {
        if (std::isnan(nearAt) || !std::isnan(farAfter))
            return;
        farAfter = at;
        Finish(edges);
    }
    void Edge(Edges& edges) {
        pending = nearAt;
        Finish(edges);
    }
    void Opposite() { nearAt = farAfter = pending = kNone; }
    void Finish(Edges& edges) {
        if (std::isnan(pending) || std::isnan(farAfter))
            return;
        edges.timeSum += farAfter - pending;
        ++edges.times;
        pending = kNone;
    }
};

Reading Bounded(const ItemInfo& info, Reading::Bound bound, double limit, std::string why) {
    Reading reading;
    reading.bound = bound;
    reading.limit = limit;
    reading.reason = std::move(why) + ": " + BoundText(info, bound, limit);
    return reading;
}

std::string ClipText(double volts) {
    return "clipped at " + ShortNumber(volts) + " V";
}

// A level in volts, or the bound it keeps where it stands on a code the input clips at.
Reading LevelReading(Item item, int code, double level, const MeasureOptions& options) {
    const double volts = level / options.codesPerVolt;
    if (code == 0)
        return Bounded(Info(item), Reading::Bound::AtMost, volts, ClipText(0.0));
    if (code == kTopCode)
        return Bounded(Info(item), Reading::Bound::AtLeast, volts,
                       ClipText(kTopCode / options.codesPerVolt));
    return Reading::Of(volts);
}

// A difference of two levels, a lower bound where either end is clipped outwards.
Reading SpanReading(Item item, int lowCode, int highCode, double span,
                    const MeasureOptions& options) {
    const double volts = span / options.codesPerVolt;
    // Both ends on the same clipping code: the signal is somewhere beyond it, of any size.
    if (lowCode == highCode && (lowCode == 0 || lowCode == kTopCode))
        return Reading::Because(ClipText(lowCode / options.codesPerVolt));
    if (lowCode == 0 || highCode == kTopCode)
        return Bounded(Info(item), Reading::Bound::AtLeast, volts, "clipped");
    return Reading::Of(volts);
}

} // namespace

std::span<const ItemInfo, kItemCount> Items() {
    return kItems;
}

const ItemInfo& Info(Item item) {
    return kItems[static_cast<std::size_t>(item)];
}

const ItemInfo* FindItem(std::string_view key) {
    for (const ItemInfo& info : kItems)
        if (info.key == key)
            return &info;
    return nullptr;
}

Measurements Measure(std::span<const std::uint8_t> samples, const MeasureOptions& options) {
    Scratch scratch(samples.size());
    const std::span<double> codes = scratch.span();
    std::copy(samples.begin(), samples.end(), codes.begin());
    return Measure(std::span<const double>(codes), options);
}

Measurements Measure(std::span<const double> samples, const MeasureOptions& options) {
    Measurements result;
    result.samples = samples.size();
    if (samples.empty()) {
        result.readings.fill(Reading::Because("no samples"));
        return result;
    }

    // Levels, all from the histogram.
    Histogram histogram;
    double minimum = samples[0];
    double maximum = samples[0];
    double sum = 0.0;
    double squares = 0.0;
    for (const double sample : samples) {
        histogram.Add(sample);
        minimum = std::min(minimum, sample);
        maximum = std::max(maximum, sample);
        sum += sample;
        squares += sample * sample;
    }
    const int minCode = Histogram::Bin(minimum);
    const int maxCode = Histogram::Bin(maximum);
    const double n = double(samples.size());
    const double mean = sum / n;
    // About the mean, summed as deviations so that a shift of the level changes nothing.
    double deviations = 0.0;
    for (const double sample : samples)
        deviations += (sample - mean) * (sample - mean);
    const double noise = NoiseOf(samples);
    const double window = std::min(kLevelWindowPerNoise * noise + kLevelWindowRounding,
                                   kLevelWindowOfRange * (maximum - minimum));
    const int middleCode = (minCode + maxCode) / 2;
    Level high{maximum, maxCode};
    Level low{minimum, minCode};
    if (minCode != maxCode) {
        const std::optional<Level> top = LevelOf(histogram, middleCode + 1, maxCode, window);
        const std::optional<Level> base = LevelOf(histogram, minCode, middleCode, window);
        // Levels both or extremes both: a level on one side only, where noise makes the other
        // half of a small sine look flat, would move the middle off the signal's.
        if (top && base) {
            high = *top;
            low = *base;
        }
    }
    const double perVolt = options.codesPerVolt;

    result[Item::Min] = LevelReading(Item::Min, minCode, minimum, options);
    result[Item::Max] = LevelReading(Item::Max, maxCode, maximum, options);
    result[Item::Vpp] = SpanReading(Item::Vpp, minCode, maxCode, maximum - minimum, options);
    result[Item::Mean] = Reading::Of(mean / perVolt);
    result[Item::Rms] = Reading::Of(std::sqrt(squares / n) / perVolt);
    result[Item::AcRms] = Reading::Of(std::sqrt(deviations / n) / perVolt);
    result[Item::High] = LevelReading(Item::High, high.mode, high.code, options);
    result[Item::Low] = LevelReading(Item::Low, low.mode, low.code, options);
    result[Item::Amplitude] =
        SpanReading(Item::Amplitude, low.mode, high.mode, high.code - low.code, options);

    // Times, all from one pass over the crossings of the middle (with hysteresis) and of the
    // 10 % and 90 % levels.
    const double amplitude = high.code - low.code;
    const double middle = (high.code + low.code) / 2.0;
    const double band = options.hysteresisCodes.value_or(std::max(kMinBand, kBandPerNoise * noise));
    const double upper = middle + band;
    const double lower = middle - band;
    const double level10 = low.code + kEdgeLow * amplitude;
    const double level90 = low.code + kEdgeHigh * amplitude;
    enum class State { Unknown, Low, High };
    const double firstSample = samples[0];
    State state = firstSample > upper   ? State::High
                  : firstSample < lower ? State::Low
                                        : State::Unknown;
    Edges rises;
    Edges falls;
    EdgeTimer riseTimer;
    EdgeTimer fallTimer;
    // The latest sample beyond the band on the side of `state`: an edge runs from there to the
    // first sample beyond the other side.
    std::size_t outsideAt = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const double before = samples[i - 1];
        const double after = samples[i];
        if (before < after) {
            if (CrossesUp(before, after, level10))
                riseTimer.Near(CrossingAt(i, before, after, level10));
            if (CrossesUp(before, after, level90))
                riseTimer.Far(CrossingAt(i, before, after, level90), rises);
            if (state != State::High && after > upper) {
                if (state == State::Low) {
                    rises.Add(CrossingOf(samples, outsideAt, i, middle), falls.last,
                              falls.count > 0 && !(rises.last > falls.last));
                    riseTimer.Edge(rises);
                    fallTimer.Opposite();
                }
                state = State::High;
            }
        } else if (before > after) {
            if (CrossesDown(before, after, level90))
                fallTimer.Near(CrossingAt(i, before, after, level90));
            if (CrossesDown(before, after, level10))
                fallTimer.Far(CrossingAt(i, before, after, level10), falls);
            if (state != State::Low && after < lower) {
                if (state == State::High) {
                    falls.Add(CrossingOf(samples, outsideAt, i, middle), rises.last,
                              rises.count > 0 && !(falls.last > rises.last));
                    fallTimer.Edge(falls);
                    riseTimer.Opposite();
                }
                state = State::Low;
            }
        }
        if ((state == State::High && after > upper) || (state == State::Low && after < lower))
            outsideAt = i;
    }

    const double ms = options.sampleIntervalMs;
    const int edges = rises.count + falls.count;
    const std::string fewEdges = "fewer than two edges";
    const int periods = rises.Periods() + falls.Periods();
    std::optional<double> period;
    if (periods > 0)
        period = (rises.Span() + falls.Span()) / periods * ms;
    const std::string noPeriod = edges < 2 ? fewEdges : "no complete period";
    if (period) {
        result[Item::Period] = Reading::Of(*period);
        result[Item::Frequency] = Reading::Of(kMsPerSecond / *period);
    } else {
        result[Item::Period] = result[Item::Frequency] = Reading::Because(noPeriod);
    }

    const auto width = [&](const Edges& ends, const char* missing) {
        if (ends.widths == 0)
            return Reading::Because(edges < 2 ? fewEdges : missing);
        return Reading::Of(ends.widthSum / ends.widths * ms);
    };
    // A high pulse ends with a fall, a low one with a rise.
    result[Item::PosWidth] = width(falls, "no complete high pulse");
    result[Item::NegWidth] = width(rises, "no complete low pulse");
    if (!period)
        result[Item::Duty] = Reading::Because(noPeriod);
    else if (const auto& pos = result[Item::PosWidth].value)
        result[Item::Duty] = Reading::Of(std::clamp(*pos / *period * kPercent, 0.0, kPercent));
    else if (const auto& neg = result[Item::NegWidth].value)
        result[Item::Duty] =
            Reading::Of(std::clamp(kPercent - *neg / *period * kPercent, 0.0, kPercent));
    else
        result[Item::Duty] = Reading::Because(result[Item::PosWidth].reason);

    const auto edgeTime = [&](Item item, const Edges& ends, const char* none,
                              const char* incomplete) {
        if (ends.times == 0)
            return Reading::Because(ends.count == 0 ? none : incomplete);
        const double samplesTaken = ends.timeSum / ends.times;
        // Within one sample the line between two samples says nothing of the edge's shape.
        if (samplesTaken < 1.0)
            return Bounded(Info(item), Reading::Bound::Below, ms, "edge within one sample");
        return Reading::Of(samplesTaken * ms);
    };
    result[Item::Rise] = edgeTime(Item::Rise, rises, "no rising edge", "no complete rising edge");
    result[Item::Fall] = edgeTime(Item::Fall, falls, "no falling edge", "no complete falling edge");

    // Crossings of a signal that does not stand out of its noise are the noise's: no times,
    // whatever the crossings gave.
    std::string untimed;
    if (minCode == maxCode && (minCode == 0 || minCode == kTopCode))
        untimed = ClipText(minCode / perVolt);
    else if (amplitude < kMinTimedAmplitude)
        untimed = "too small an amplitude to time: " + ShortNumber(amplitude / perVolt, 2) +
                  " V, under " + ShortNumber(kMinTimedAmplitude / perVolt, 2) + " V";
    else if (maximum - minimum - 2 * kNoisePeak * noise < 2 * (band + kBeyondBand * noise))
        untimed = "the signal is within the noise: " + ShortNumber(amplitude / perVolt, 2) +
                  " V of " + ShortNumber(noise / perVolt, 2) + " V rms noise";
    else if (const double shortest = std::min(rises.shortest, falls.shortest),
             longest = std::max(rises.longest, falls.longest);
             longest > kUnevenPeriods * shortest)
        // A missed or an extra edge: the signal is too near its noise, or it is no steady one.
        untimed = "edges at uneven times: " + ShortNumber(shortest * ms, 2) + " to " +
                  ShortNumber(longest * ms, 2) + " ms apart";
    if (!untimed.empty())
        for (const Item item : {Item::Frequency, Item::Period, Item::PosWidth, Item::NegWidth,
                                Item::Duty, Item::Rise, Item::Fall})
            result[item] = Reading::Because(untimed);

    if (!options.spectrum) {
        for (std::size_t item = std::size_t(Item::Fundamental); item < kItemCount; ++item)
            result.readings[item] = Reading::Because("the spectrum was not asked for");
        return result;
    }
    const SpectrumFigures figures = MeasureSpectrum(
        samples, {WindowFunction::Hann, options.sampleIntervalMs, options.codesPerVolt});
    result[Item::Fundamental] = figures.fundamentalHz;
    result[Item::Thd] = figures.thdDb;
    result[Item::Sinad] = figures.sinadDb;
    result[Item::Snr] = figures.snrDb;
    result[Item::Sfdr] = figures.sfdrDb;
    result[Item::Enob] = figures.enobBits;
    return result;
}
