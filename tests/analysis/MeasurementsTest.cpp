// Measurements of golden blocks: known signals sampled as the device samples them, clean and
// with noise, against the values the signals have by construction.
#include "Measurements.h"
#include "MeasurementText.h"
#include "Statistics.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr int kSamples = 501;
constexpr double kMs = 0.2;
constexpr double kCode = 0.02; // volts
constexpr double kPi = std::numbers::pi;

using Wave = std::function<double(double ms)>; // the signal in codes, unclipped

double Sine(double ms, double centre, double peak, double hz, double phase = 0.0) {
    return centre + peak * std::sin(2 * kPi * hz * ms / 1000.0 + phase);
}

double Square(double ms, double low, double high, double periodMs, double duty) {
    // Edges fall between samples, as a real signal's do.
    const double at = std::fmod(ms + 0.07, periodMs) / periodMs;
    return at < duty ? high : low;
}

double Triangle(double ms, double low, double high, double periodMs) {
    const double at = std::fmod(ms, periodMs) / periodMs;
    return low + (high - low) * (at < 0.5 ? 1 - 2 * at : 2 * at - 1);
}

struct Golden {
    const char* name;
    Wave wave;
    double periods; // whole or not, for the period's tolerance
    std::map<std::string, double> values;
    std::map<std::string, std::string> reasons;
    // Items that follow the noise's extremes, not its mean: their tolerance grows with it.
    std::set<std::string> extremes;
    // The start of every time item's reason once noise is added, where it is another.
    std::string noisy{};
};

const std::vector<Golden>& GoldenBlocks() {
    static const std::vector<Golden> blocks = [] {
        const std::set<std::string> extremes{"min_v", "max_v", "vpp_v"};
        const std::set<std::string> noFlatTop{"min_v",  "max_v", "vpp_v",
                                              "high_v", "low_v", "amplitude_v"};
        const std::string sharp = "edge within one sample: < 0.2 ms";
        std::vector<Golden> rows;
        rows.push_back({"sine",
                        [](double t) { return Sine(t, 128, 100, 50); },
                        5,
                        {{"min_v", 0.56},
                         {"max_v", 4.56},
                         {"vpp_v", 4.0},
                         {"high_v", 4.56},
                         {"low_v", 0.56},
                         {"amplitude_v", 4.0},
                         {"frequency_hz", 50},
                         {"period_ms", 20},
                         {"pos_width_ms", 10},
                         {"neg_width_ms", 10},
                         {"duty_pct", 50},
                         // asin(0.8) either side of the zero: 2 * 0.9273 / (2 pi) of 20 ms
                         {"rise_ms", 5.903},
                         {"fall_ms", 5.903}},
                        {},
                        noFlatTop});
        for (const double duty : {0.1, 0.5, 0.9}) {
            rows.push_back({duty == 0.1   ? "square 10 %"
                            : duty == 0.5 ? "square 50 %"
                                          : "square 90 %",
                            [duty](double t) { return Square(t, 50, 200, 25, duty); },
                            4,
                            {{"min_v", 1.0},
                             {"max_v", 4.0},
                             {"vpp_v", 3.0},
                             {"high_v", 4.0},
                             {"low_v", 1.0},
                             {"amplitude_v", 3.0},
                             {"frequency_hz", 40},
                             {"period_ms", 25},
                             {"pos_width_ms", 25 * duty},
                             {"neg_width_ms", 25 * (1 - duty)},
                             {"duty_pct", 100 * duty}},
                            {{"rise_ms", sharp}, {"fall_ms", sharp}},
                            extremes});
        }
        rows.push_back({"triangle",
                        [](double t) { return Triangle(t, 30, 220, 20); },
                        5,
                        {{"min_v", 0.6},
                         {"max_v", 4.4},
                         {"high_v", 4.4},
                         {"low_v", 0.6},
                         {"amplitude_v", 3.8},
                         {"frequency_hz", 50},
                         {"period_ms", 20},
                         {"duty_pct", 50},
                         {"rise_ms", 8},
                         {"fall_ms", 8}},
                        {},
                        noFlatTop});
        const std::string few = "fewer than two edges";
        const std::string flat = "too small an amplitude to time: 0 V, under 0.05 V";
        rows.push_back({"dc",
                        [](double) { return 100.0; },
                        0,
                        {{"min_v", 2.0},
                         {"max_v", 2.0},
                         {"vpp_v", 0.0},
                         {"high_v", 2.0},
                         {"low_v", 2.0},
                         {"amplitude_v", 0.0}},
                        {{"frequency_hz", flat},
                         {"period_ms", flat},
                         {"pos_width_ms", flat},
                         {"neg_width_ms", flat},
                         {"duty_pct", flat},
                         {"rise_ms", flat},
                         {"fall_ms", flat}},
                        noFlatTop,
                        "the signal is within the noise: "});
        rows.push_back({"clipped",
                        [](double t) { return Sine(t, 128, 160, 50); },
                        5,
                        {{"frequency_hz", 50},
                         {"period_ms", 20},
                         {"pos_width_ms", 10},
                         {"neg_width_ms", 10},
                         {"duty_pct", 50}},
                        {{"min_v", "clipped at 0 V: ≤ 0 V"},
                         {"max_v", "clipped at 5.1 V: ≥ 5.1 V"},
                         {"vpp_v", "clipped: ≥ 5.1 V"},
                         {"high_v", "clipped at 5.1 V: ≥ 5.1 V"},
                         {"low_v", "clipped at 0 V: ≤ 0 V"},
                         {"amplitude_v", "clipped: ≥ 5.1 V"}},
                        {}});
        rows.push_back({"slow edge",
                        [](double t) { return t < 40   ? 50.0
                                              : t < 50 ? 50 + 15 * (t - 40)
                                                       : 200; },
                        0,
                        {{"min_v", 1.0},
                         {"max_v", 4.0},
                         {"high_v", 4.0},
                         {"low_v", 1.0},
                         {"amplitude_v", 3.0},
                         {"rise_ms", 8}},
                        {{"frequency_hz", few},
                         {"period_ms", few},
                         {"pos_width_ms", few},
                         {"neg_width_ms", few},
                         {"duty_pct", few},
                         {"fall_ms", "no falling edge"}},
                        extremes});
        const std::string noPeriod = "no complete period";
        rows.push_back({"less than one period",
                        [](double t) { return Sine(t, 128, 100, 8, -kPi / 2); },
                        0,
                        {{"min_v", 0.56}, {"low_v", 0.56}, {"pos_width_ms", 62.5}},
                        {{"frequency_hz", noPeriod},
                         {"period_ms", noPeriod},
                         {"duty_pct", noPeriod},
                         {"neg_width_ms", "no complete low pulse"},
                         {"fall_ms", "no complete falling edge"}},
                        noFlatTop});
        return rows;
    }();
    return blocks;
}

// The wave sampled as the device does: rounded to a code, noise of up to ±`noise` codes
// (uniform, from a fixed seed), clipped to 0..255.
std::vector<std::uint8_t> Sampled(const Wave& wave, int noise, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    std::vector<std::uint8_t> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double code = std::round(wave(i * kMs)) + (noise > 0 ? jitter(random) : 0);
        samples[i] = static_cast<std::uint8_t>(std::clamp(code, 0.0, 255.0));
    }
    return samples;
}

// The wave with Gaussian noise of deviation `sigma` codes (unbounded, from a fixed seed), then
// rounded and clipped as the device does.
std::vector<std::uint8_t> WithNoise(const Wave& wave, double sigma, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
    std::vector<std::uint8_t> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double code = std::round(wave(i * kMs) + (sigma > 0 ? noise(random) : 0.0));
        samples[i] = static_cast<std::uint8_t>(std::clamp(code, 0.0, 255.0));
    }
    return samples;
}

// A signal of a few codes and its noise: what it is, and what a measurement of it must give.
struct Small {
    enum class Shape { Square, Sine, Triangle, Flat, Step };
    Shape shape;
    double hz;
    double amplitude; // peak to peak, codes
    double sigma;     // noise, codes
    double duty = 0.5;
};

double Codes(const Small& small, double ms) {
    // Off a whole code, so that rounding is no help.
    constexpr double kCentre = 125.3;
    const double at = std::fmod(ms * small.hz / 1000.0 + 0.13, 1.0);
    const double half = small.amplitude / 2;
    switch (small.shape) {
    case Small::Shape::Square:
        return kCentre + (at < small.duty ? half : -half);
    case Small::Shape::Sine:
        return kCentre + half * std::sin(2 * kPi * at);
    case Small::Shape::Triangle:
        return kCentre + half * (at < 0.5 ? 1 - 4 * at : 4 * at - 3);
    case Small::Shape::Step: // one slow edge, from 40 ms to 50 ms
        return kCentre + half * std::clamp((ms - 45.0) / 5.0, -1.0, 1.0);
    case Small::Shape::Flat:
        break;
    }
    return kCentre;
}

double Mean(std::span<const std::uint8_t> samples, double power = 1, double about = 0) {
    double sum = 0;
    for (const std::uint8_t sample : samples)
        sum += std::pow(sample - about, power);
    return sum / double(samples.size());
}

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool IsTime(const ItemInfo& info) {
    return info.unit != "V";
}

} // namespace

Q_DECLARE_METATYPE(Small)

class MeasurementsTest : public QObject {
    Q_OBJECT

private slots:
    void golden_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("noise");
        for (int row = 0; row < int(GoldenBlocks().size()); ++row)
            for (const int noise : {0, 3})
                QTest::addRow("%s%s", GoldenBlocks()[row].name, noise ? ", noise ±3" : "")
                    << row << noise;
    }

    // Each listed item within its tolerance, each listed reason exactly, and every other
    // item with a value.
    void golden() {
        QFETCH(int, row);
        QFETCH(int, noise);
        const Golden& golden = GoldenBlocks()[row];
        const auto samples = Sampled(golden.wave, noise);
        const Measurements measured = Measure(samples);
        QCOMPARE(measured.samples, std::size_t(kSamples));
        for (const ItemInfo& info : Items()) {
            if (FromSpectrum(info.item)) // golden tables of their own, in SpectrumTest
                continue;
            const std::string key(info.key);
            const Reading& reading = measured[info.item];
            const auto reason = golden.reasons.find(key);
            if (reason != golden.reasons.end()) {
                QVERIFY2(!reading.value, info.key.data());
                if (noise > 0 && !golden.noisy.empty() && IsTime(info))
                    QVERIFY2(Text(reading.reason).startsWith(Text(golden.noisy)),
                             reading.reason.c_str());
                else
                    QCOMPARE(Text(reading.reason), Text(reason->second));
                continue;
            }
            QVERIFY2(reading.value, (key + ": " + reading.reason).c_str());
            const auto expected = golden.values.find(key);
            if (expected == golden.values.end())
                continue;
            double tolerance = 0;
            if (info.unit == "V")
                tolerance = kCode * (1 + (golden.extremes.count(key) ? 2 * noise : 0));
            else if (key == "period_ms")
                tolerance = kMs / golden.periods;
            else if (key == "frequency_hz")
                tolerance = expected->second * (kMs / golden.periods) / (1000.0 / expected->second);
            else if (key == "duty_pct")
                tolerance = 1;
            else if (key == "rise_ms" || key == "fall_ms")
                tolerance = 2 * kMs;
            else // a width: a slow edge's crossing moves with the noise
                tolerance = kMs * (1 + noise);
            QVERIFY2(std::abs(*reading.value - expected->second) <= tolerance,
                     qPrintable(QStringLiteral("%1 is %2, not %3 ± %4")
                                    .arg(Text(info.key))
                                    .arg(*reading.value)
                                    .arg(expected->second)
                                    .arg(tolerance)));
        }
        // Mean and the two RMS against their definitions, summed straight from the samples.
        const double mean = Mean(samples);
        QCOMPARE_LE(std::abs(*measured[Item::Mean].value - mean * kCode), 1e-9);
        QCOMPARE_LE(std::abs(*measured[Item::Rms].value - std::sqrt(Mean(samples, 2)) * kCode),
                    1e-9);
        QCOMPARE_LE(
            std::abs(*measured[Item::AcRms].value - std::sqrt(Mean(samples, 2, mean)) * kCode),
            1e-9);
    }

    // Signals of a few codes in Gaussian noise: where the amplitude is ten times the noise
    // or more, every time is measured, within 1 % for the frequency, a point for a square's
    // duty and a code for its levels; where it is within the noise, no time is given; in
    // between, a time is given only where it is right.
    void smallSignals_data() {
        QTest::addColumn<Small>("small");
        using Shape = Small::Shape;
        for (const auto& [shape, name, hz] :
             {std::tuple{Shape::Square, "square", 125.0}, std::tuple{Shape::Sine, "sine", 50.0},
              std::tuple{Shape::Triangle, "triangle", 50.0}})
            for (const double amplitude : {3.0, 5.0, 8.0, 12.0})
                for (const double sigma : {0.0, 1.0, 2.0, 3.0, 5.0})
                    QTest::addRow("%s %g codes, noise %g", name, amplitude, sigma)
                        << Small{shape, hz, amplitude, sigma};
        for (const double sigma : {0.0, 2.0, 5.0})
            QTest::addRow("flat, noise %g", sigma) << Small{Shape::Flat, 0.0, 0.0, sigma};
        // As users met them.
        QTest::addRow("0.1 V square, 25 edges") << Small{Shape::Square, 125.0, 5.0, 0.0};
        QTest::addRow("7-code square, 252 Hz") << Small{Shape::Square, 252.0, 7.0, 0.0};
        QTest::addRow("0.6 V triangle") << Small{Shape::Triangle, 50.0, 30.0, 0.0};
        QTest::addRow("23 Hz sine, noise 5") << Small{Shape::Sine, 23.0, 150.0, 5.0};
        QTest::addRow("5.4 Hz sine, noise 3") << Small{Shape::Sine, 5.4, 150.0, 3.0};
        QTest::addRow("5.4 Hz sine of 12 codes, noise 3") << Small{Shape::Sine, 5.4, 12.0, 3.0};
        QTest::addRow("23 Hz sine of 60 codes, noise 5") << Small{Shape::Sine, 23.0, 60.0, 5.0};
        // No frequency at all: one edge.
        QTest::addRow("one slow edge, noise 5") << Small{Shape::Step, 0.0, 150.0, 5.0};
        QTest::addRow("one slow edge of 12 codes, noise 1") << Small{Shape::Step, 0.0, 12.0, 1.0};
        QTest::newRow("square 20 %, noise 1") << Small{Shape::Square, 125.0, 12.0, 1.0, 0.2};
    }
    void smallSignals() {
        QFETCH(Small, small);
        const auto samples =
            WithNoise([&small](double ms) { return Codes(small, ms); }, small.sigma);
        const Measurements measured = Measure(samples);
        const bool square = small.shape == Small::Shape::Square;
        const double periods = small.hz * kSamples * kMs / 1000.0;
        const bool clear =
            small.amplitude >= 10 * small.sigma && small.amplitude >= 3 && periods >= 2;
        const QString all = Text(MeasurementsText(measured));

        // Levels: a square's within a code; a sine's or a triangle's are its extremes, which
        // carry the noise's peaks.
        const double levelTolerance = square ? 1.0 : 1.0 + 4 * small.sigma;
        if (clear) {
            const double centre = Codes({Small::Shape::Flat, 0, 0, 0}, 0);
            QVERIFY2(std::abs(*measured[Item::High].value / kCode - centre - small.amplitude / 2) <=
                         levelTolerance,
                     qPrintable(all));
            QVERIFY2(std::abs(*measured[Item::Low].value / kCode - centre + small.amplitude / 2) <=
                         levelTolerance,
                     qPrintable(all));
        }

        // Times: right where given, given where the signal is clear, none within the noise.
        const Reading& frequency = measured[Item::Frequency];
        if (clear)
            QVERIFY2(frequency.value, qPrintable(all));
        if (small.sigma > 0 && small.amplitude <= 2 * small.sigma) {
            QVERIFY2(!frequency.value, qPrintable(all));
            QVERIFY2(Text(frequency.reason)
                         .startsWith(QStringLiteral("the signal is within the noise: ")),
                     qPrintable(all));
        }
        if (small.amplitude < 2.5 && small.sigma == 0)
            QVERIFY2(Text(frequency.reason).startsWith(QStringLiteral("too small an amplitude")),
                     qPrintable(all));
        if (frequency.value)
            QVERIFY2(std::abs(*frequency.value - small.hz) <= 0.01 * small.hz, qPrintable(all));
        if (const auto& duty = measured[Item::Duty].value) {
            // A sine's or a triangle's middle is known to half a code and the noise's peaks,
            // which move its crossings along its slope.
            const double shift = 0.5 + small.sigma;
            const double tolerance = square ? 1.0
                                     : small.shape == Small::Shape::Sine
                                         ? 1.0 + 200 * shift / (kPi * small.amplitude)
                                         : 1.0 + 100 * shift / small.amplitude;
            QVERIFY2(std::abs(*duty - 100 * small.duty) <= tolerance, qPrintable(all));
        }
    }

    // A shift of the whole signal moves the levels and leaves AC RMS and the times alone.
    void shiftMovesOnlyLevels_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("noise");
        for (int row = 0; row < int(GoldenBlocks().size()); ++row)
            if (!GoldenBlocks()[row].reasons.count("max_v")) // a clipped block has no room
                for (const int noise : {0, 3})
                    QTest::addRow("%s%s", GoldenBlocks()[row].name, noise ? ", noise ±3" : "")
                        << row << noise;
    }
    void shiftMovesOnlyLevels() {
        QFETCH(int, row);
        QFETCH(int, noise);
        const Golden& golden = GoldenBlocks()[row];
        auto samples = Sampled(golden.wave, noise);
        const Measurements before = Measure(samples);
        for (std::uint8_t& sample : samples)
            sample = static_cast<std::uint8_t>(sample + 20);
        const Measurements after = Measure(samples);
        QCOMPARE_LE(std::abs(*after[Item::AcRms].value - *before[Item::AcRms].value), 1e-9);
        QCOMPARE_LE(std::abs(*after[Item::Mean].value - *before[Item::Mean].value - 0.4), 1e-9);
        for (const Item item : {Item::Frequency, Item::Duty, Item::Rise})
            QCOMPARE(after[item].value.has_value(), before[item].value.has_value());
        if (before[Item::Frequency])
            QCOMPARE(*after[Item::Frequency].value, *before[Item::Frequency].value);
    }

    // Noise across the middle of a small signal is no edge with hysteresis; without, it counts
    // extra edges and the frequency comes out wrong.
    void hysteresisKeepsNoiseOut_data() {
        QTest::addColumn<unsigned>("seed");
        for (const unsigned seed : {1u, 2u, 3u, 4u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void hysteresisKeepsNoiseOut() {
        QFETCH(unsigned, seed);
        const auto samples = Sampled([](double t) { return Sine(t, 128, 25, 50, 0.3); }, 3, seed);
        const double with = *Measure(samples)[Item::Frequency].value;
        QCOMPARE_LE(std::abs(with - 50) / 50, 0.01);
        MeasureOptions none;
        none.hysteresisCodes = 0;
        // Without, the extra edges give a wrong frequency or are seen as uneven.
        const Reading without = Measure(samples, none)[Item::Frequency];
        QVERIFY2(!without.value || std::abs(*without.value - 50) / 50 > 0.01,
                 qPrintable(QString::number(without.value.value_or(0))));
        if (!without.value)
            QVERIFY2(Text(without.reason).startsWith(QStringLiteral("edges at uneven times")),
                     without.reason.c_str());
    }

    // A span measures what it holds: two periods of a square wave are still 40 Hz, and one
    // sample has no edge.
    void span() {
        const auto samples = Sampled([](double t) { return Square(t, 50, 200, 25, 0.3); }, 0);
        const Measurements two = Measure(std::span(samples).subspan(100, 260));
        QCOMPARE_LE(std::abs(*two[Item::Frequency].value - 40), 0.5);
        QCOMPARE_LE(std::abs(*two[Item::Duty].value - 30), 1.0);
        const Measurements one = Measure(std::span(samples).subspan(100, 1));
        QCOMPARE(*one[Item::Vpp].value, 0.0);
        QCOMPARE(Text(one[Item::Period].reason),
                 QStringLiteral("too small an amplitude to time: 0 V, under 0.05 V"));
        const Measurements none = Measure(std::span<const double>());
        for (const Reading& reading : none.readings)
            QCOMPARE(Text(reading.reason), QStringLiteral("no samples"));
    }

    // Fractional codes (an average of blocks) keep their fraction in every level, and whole
    // codes measure as the same block of bytes does.
    void fractional_data() {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addRow("dc") << 127.4 << 127.4;
        QTest::addRow("square") << 60.3 << 180.7;
        QTest::addRow("whole codes") << 60.0 << 180.0;
    }
    void fractional() {
        QFETCH(double, low);
        QFETCH(double, high);
        std::vector<double> codes(kSamples);
        for (int i = 0; i < kSamples; ++i)
            codes[i] = Square(i * kMs, low, high, 25, 0.5);
        const Measurements measured = Measure(codes);
        const auto near = [](const Reading& reading, double codes) {
            return reading.value && std::abs(*reading.value - codes * kCode) < 1e-9;
        };
        QVERIFY(near(measured[Item::Min], low));
        QVERIFY(near(measured[Item::Max], high));
        QVERIFY(near(measured[Item::Low], low));
        QVERIFY(near(measured[Item::High], high));
        QVERIFY(near(measured[Item::Mean],
                     std::accumulate(codes.begin(), codes.end(), 0.0) / double(codes.size())));
        if (low == std::round(low) && high == std::round(high)) {
            const std::vector<std::uint8_t> bytes(codes.begin(), codes.end());
            const Measurements fromBytes = Measure(bytes);
            for (std::size_t i = 0; i < kItemCount; ++i) {
                QCOMPARE(fromBytes.readings[i].value, measured.readings[i].value);
                QCOMPARE(Text(fromBytes.readings[i].reason), Text(measured.readings[i].reason));
            }
        }
    }

    void statistics() {
        Statistics statistics;
        for (const double level : {50.0, 100.0, 150.0})
            statistics.Add(Measure(Sampled([level](double) { return level; }, 0)));
        QCOMPARE(statistics.blocks(), std::size_t(3));
        const ItemStatistics& mean = statistics[Item::Mean];
        QCOMPARE(mean.count, std::size_t(3));
        QCOMPARE(mean.min, 1.0);
        QCOMPARE(mean.max, 3.0);
        QCOMPARE_LE(std::abs(mean.mean - 2.0), 1e-12);
        QCOMPARE_LE(std::abs(mean.StdDev() - 1.0), 1e-12);
        // A DC block has no frequency: counted as a block, not as a value.
        QCOMPARE(statistics[Item::Frequency].count, std::size_t(0));
        const QString text = Text(StatisticsText(statistics));
        QVERIFY(text.contains(QStringLiteral("mean_v\t3\t1.000\t3.000\t2.000\t1.000\n")));
        QVERIFY(!text.contains(QStringLiteral("frequency_hz")));
        statistics.Reset();
        QCOMPARE(statistics.blocks(), std::size_t(0));
        QCOMPARE(statistics[Item::Mean].count, std::size_t(0));
    }

    // A flat input on a rail is beyond the range by an unknown amount: clipped, with no bound
    // for its size and no times.
    void flatClipped_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::addRow("0 V") << 0 << QStringLiteral("clipped at 0 V");
        QTest::addRow("5.1 V") << 255 << QStringLiteral("clipped at 5.1 V");
    }
    void flatClipped() {
        QFETCH(int, code);
        QFETCH(QString, reason);
        const Measurements measured =
            Measure(std::vector<std::uint8_t>(kSamples, std::uint8_t(code)));
        for (const ItemInfo& info : Items()) {
            if (info.item == Item::Mean || info.item == Item::Rms || info.item == Item::AcRms ||
                info.item >= Item::Fundamental)
                continue;
            const Reading& reading = measured[info.item];
            QVERIFY2(!reading.value, info.key.data());
            if (info.item == Item::Vpp || info.item == Item::Amplitude || IsTime(info)) {
                QCOMPARE(Text(reading.reason), reason);
                QCOMPARE(reading.bound, Reading::Bound::None);
            }
        }
    }

    // A standard deviation shows the digits its spread needs, however small it is against
    // the values it is of.
    void statisticsDigits_data() {
        QTest::addColumn<double>("step"); // codes between the levels of three flat blocks
        QTest::addColumn<QString>("line");
        QTest::addRow("a code") << 1.0 << QStringLiteral("mean_v\t3\t2.000\t2.040\t2.020\t0.020\n");
        QTest::addRow("a hundredth of a code")
            << 0.01 << QStringLiteral("mean_v\t3\t2.000\t2.000\t2.000\t0.00020\n");
        QTest::addRow("none") << 0.0 << QStringLiteral("mean_v\t3\t2.000\t2.000\t2.000\t0.000\n");
    }
    void statisticsDigits() {
        QFETCH(double, step);
        QFETCH(QString, line);
        Statistics statistics;
        for (int block = 0; block < 3; ++block) {
            const std::vector<double> codes(kSamples, 100.0 + block * step);
            statistics.Add(Measure(codes));
        }
        QVERIFY2(Text(StatisticsText(statistics)).contains(line),
                 qPrintable(Text(StatisticsText(statistics))));
    }

    // Every number prints whole, however long: 1e80 has 81 digits.
    void longNumbers_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addRow("1e80") << 1e80 << 2;
        QTest::addRow("-1e300") << -1e300 << 0;
        QTest::addRow("small") << 2.5 << 2;
    }
    void longNumbers() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        std::vector<char> expected(400);
        std::snprintf(expected.data(), expected.size(), "%.*f", decimals, value);
        QCOMPARE(QString::fromStdString(FormatNumber(value, decimals)),
                 QString::fromLatin1(expected.data()));
    }

    // A code's volts, exact to the hundredth.
    void codeVolts_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("volts");
        for (const auto& [code, volts] :
             {std::pair{0, "0.00"}, std::pair{1, "0.02"}, std::pair{5, "0.10"},
              std::pair{125, "2.50"}, std::pair{254, "5.08"}, std::pair{255, "5.10"}})
            QTest::addRow("%d", code) << code << QString::fromLatin1(volts);
    }
    void codeVolts() {
        QFETCH(int, code);
        QFETCH(QString, volts);
        QCOMPARE(Text(CodeVolts(std::uint8_t(code))), volts);
    }

    void table() {
        QCOMPARE(Items().size(), kItemCount);
        for (std::size_t i = 0; i < kItemCount; ++i) {
            QCOMPARE(std::size_t(Items()[i].item), i);
            QCOMPARE(FindItem(Items()[i].key), &Items()[i]);
        }
        QCOMPARE(FindItem("frequency"), nullptr);
    }
};

QTEST_GUILESS_MAIN(MeasurementsTest)
#include "MeasurementsTest.moc"
