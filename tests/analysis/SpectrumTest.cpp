// The spectrum and its figures against signals of known content, and the average of noisy
// blocks against the noise it must take away.
#include "Spectrum.h"
#include "BlockAverage.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kSamples = device::kSamplesPerBlock;
constexpr double kPi = std::numbers::pi;

struct Tone {
    double hz;
    double peakCodes;
};

// A block in codes: a centre, tones, Gaussian noise of `sigma` codes (seeded), rounded to whole
// codes when `quantised`, as the device delivers them.
// `noise`, given, receives the mean square of the noise added to the samples a spectrum takes.
std::vector<double> Block(double centre, const std::vector<Tone>& tones, double sigma = 0.0,
                          bool quantised = false, unsigned seed = 1, double* noisePower = nullptr) {
    std::mt19937 random(seed);
    double squares = 0.0;
    std::normal_distribution<double> noise(0.0, sigma > 0.0 ? sigma : 1.0);
    std::vector<double> codes(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double seconds = double(i) * device::kSampleIntervalMs / 1000.0;
        double value = centre;
        for (const Tone& tone : tones)
            value += tone.peakCodes * std::sin(2 * kPi * tone.hz * seconds + 0.3);
        if (sigma > 0.0) {
            const double added = noise(random);
            value += added;
            if (i + 1 < kSamples)
                squares += added * added;
        }
        codes[i] = quantised ? std::clamp(std::round(value), 0.0, 255.0) : value;
    }
    if (noisePower)
        *noisePower = squares / double(kSamples - 1);
    return codes;
}

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

double PeakDbv(const Spectrum& spectrum) {
    double best = kFloorDbv;
    for (std::size_t k = 3; k < spectrum.bins(); ++k)
        best = std::max(best, spectrum.dbv(k));
    return best;
}

} // namespace

class SpectrumTest : public QObject {
    Q_OBJECT

private slots:
    // A 2 V peak sine reads its RMS, +3.01 dBV: on a bin with every window, between bins
    // within 0.1 dB with the flat top.
    void sineReadsItsRms_data() {
        QTest::addColumn<int>("window");
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("hann on a bin") << int(WindowFunction::Hann) << 100.0 << 0.01;
        QTest::newRow("rect on a bin") << int(WindowFunction::Rect) << 100.0 << 0.01;
        QTest::newRow("flattop on a bin") << int(WindowFunction::FlatTop) << 100.0 << 0.05;
        QTest::newRow("flattop between bins") << int(WindowFunction::FlatTop) << 125.0 << 0.1;
        QTest::newRow("flattop off a bin") << int(WindowFunction::FlatTop) << 333.3 << 0.1;
    }
    void sineReadsItsRms() {
        QFETCH(int, window);
        QFETCH(double, hz);
        QFETCH(double, tolerance);
        const SpectrumOptions options{WindowFunction(window)};
        const std::vector<double> codes = Block(127.5, {{hz, 2.0 * device::kCodesPerVolt}});
        const Spectrum spectrum = ComputeSpectrum(codes, options);
        QCOMPARE(spectrum.binHz, 10.0);
        QCOMPARE(spectrum.bins(), std::size_t(251));
        QCOMPARE(spectrum.frequencyHz(spectrum.bins() - 1), 2500.0);
        QVERIFY2(std::abs(PeakDbv(spectrum) - 3.0103) < tolerance,
                 qPrintable(QString::number(PeakDbv(spectrum))));
        // 0 Hz holds the centre, 2.55 V: +8.13 dBV.
        QVERIFY(std::abs(spectrum.dbv(0) - 20 * std::log10(127.5 / 50)) < 0.05);
    }

    // THD and SNR of sines with known harmonics and noise, to 0.5 dB, on a bin and off one.
    // Noise beside a tone moves its reading by about twice the root of their ratio, so THD is
    // held to 0.5 dB where the harmonics stand well out of the noise, SNR and SINAD everywhere.
    void figuresOfKnownContent_data() {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("second"); // dB below the fundamental
        QTest::addColumn<double>("third");
        QTest::addColumn<double>("sigma"); // codes
        QTest::addColumn<bool>("harmonicsStandOut");
        QTest::newRow("on a bin, -40/-50 dB, σ 0.1") << 100.0 << 40.0 << 50.0 << 0.1 << true;
        QTest::newRow("off a bin, -30/-45 dB, σ 0.3") << 123.0 << 30.0 << 45.0 << 0.3 << true;
        QTest::newRow("off a bin, -25/-40 dB, σ 0.4") << 257.0 << 25.0 << 40.0 << 0.4 << true;
        QTest::newRow("high, -40/-40 dB, σ 0.1") << 710.0 << 40.0 << 40.0 << 0.1 << true;
        QTest::newRow("8-bit noise, -30/-45 dB, σ 1") << 123.0 << 30.0 << 45.0 << 1.0 << false;
        QTest::newRow("noise alone, -60/-70 dB, σ 3") << 180.0 << 60.0 << 70.0 << 3.0 << false;
    }
    void figuresOfKnownContent() {
        QFETCH(double, hz);
        QFETCH(double, second);
        QFETCH(double, third);
        QFETCH(double, sigma);
        QFETCH(bool, harmonicsStandOut);
        const double peak = 100.0;
        const double a2 = peak * std::pow(10.0, -second / 20.0);
        const double a3 = peak * std::pow(10.0, -third / 20.0);
        double noise = 0.0; // what the seeded noise holds, not what it is drawn from
        const std::vector<double> codes =
            Block(128, {{hz, peak}, {2 * hz, a2}, {3 * hz, a3}}, sigma, false, 1, &noise);
        const SpectrumFigures figures = MeasureSpectrum(codes);

        const double fundamental = peak * peak / 2;
        const double harmonics = (a2 * a2 + a3 * a3) / 2;
        QVERIFY2(figures.fundamentalHz, figures.fundamentalHz.reason.c_str());
        QVERIFY2(std::abs(*figures.fundamentalHz.value - hz) < 2.0,
                 qPrintable(QString::number(*figures.fundamentalHz.value)));
        const auto near = [](const Reading& reading, double expected) {
            return reading && std::abs(*reading.value - expected) < 0.5;
        };
        if (harmonicsStandOut) {
            QVERIFY2(near(figures.thdDb, Db(harmonics / fundamental)),
                     qPrintable(QString::number(figures.thdDb.value.value_or(0))));
            QVERIFY2(near(figures.sfdrDb, std::min(second, third)),
                     qPrintable(QString::number(figures.sfdrDb.value.value_or(0))));
        }
        QVERIFY2(near(figures.snrDb, Db(fundamental / noise)),
                 qPrintable(QString::number(figures.snrDb.value.value_or(0))));
        QVERIFY2(near(figures.sinadDb, Db(fundamental / (noise + harmonics))),
                 qPrintable(QString::number(figures.sinadDb.value.value_or(0))));
    }

    // A clean sine as the device delivers it, 90 % of full scale: its only noise is the 8 bits',
    // and it reads what an ideal 8-bit converter reads of it, 8 + log2(0.9) bits, between 7 and 8.
    void cleanEightBitSine() {
        const double peak = 115.0;
        const std::vector<double> codes = Block(127.5, {{123.0, peak}}, 0.0, true);
        const SpectrumFigures figures = MeasureSpectrum(codes);
        QVERIFY2(figures.enobBits, figures.enobBits.reason.c_str());
        const double enob = *figures.enobBits.value;
        QVERIFY2(enob > 7.0 && enob < 8.0, qPrintable(QString::number(enob)));
        QVERIFY2(std::abs(enob - (8.0 + std::log2(peak / 128.0))) < 0.2,
                 qPrintable(QString::number(enob)));
    }

    // Where no figure can be trusted, each says why.
    void reasons_data() {
        QTest::addColumn<std::vector<double>>("codes");
        QTest::addColumn<QString>("fundamental");
        QTest::addColumn<QString>("thd");
        QTest::newRow("flat with noise")
            << Block(125, {}, 3.0, true, 7) << "no fundamental stands out of the noise"
            << "no fundamental stands out of the noise";
        QTest::newRow("flat") << Block(125, {}) << "no fundamental stands out of the noise"
                              << "no fundamental stands out of the noise";
        QTest::newRow("clipped") << Block(128, {{50.0, 200.0}}, 0.0, true) << ""
                                 << "the input is clipped";
        QTest::newRow("harmonics beyond the band") << Block(128, {{1800.0, 80.0}}, 0.5) << ""
                                                   << "its harmonics lie beyond 2.5 kHz";
    }
    void reasons() {
        QFETCH(std::vector<double>, codes);
        QFETCH(QString, fundamental);
        QFETCH(QString, thd);
        const SpectrumFigures figures = MeasureSpectrum(codes);
        QCOMPARE(QString::fromStdString(figures.fundamentalHz.reason), fundamental);
        QCOMPARE(QString::fromStdString(figures.thdDb.reason), thd);
        QVERIFY(figures.fundamentalHz || !figures.snrDb);
    }

    void windowNames() {
        for (WindowFunction window :
             {WindowFunction::Hann, WindowFunction::FlatTop, WindowFunction::Rect})
            QCOMPARE(ParseWindowFunction(WindowName(window)), window);
        QCOMPARE(ParseWindowFunction("blackman"), std::nullopt);
    }

    // Averaging N blocks of independent noise leaves 1/√N of it, within 10 %.
    void averagingLowersTheNoise_data() {
        QTest::addColumn<int>("count");
        for (int count : {4, 16, 64, 256})
            QTest::newRow(qPrintable(QString::number(count))) << count;
    }
    void averagingLowersTheNoise() {
        QFETCH(int, count);
        const double sigma = 4.0;
        const std::vector<double> clean = Block(128, {{50.0, 60.0}});
        BlockAverage average(count);
        for (int block = 0; block < count + 3; ++block) { // the oldest three fall out
            const std::vector<double> noisy = Block(128, {{50.0, 60.0}}, sigma, true, block + 1);
            std::array<std::uint8_t, kSamples> codes{};
            std::transform(noisy.begin(), noisy.end(), codes.begin(),
                           [](double code) { return std::uint8_t(code); });
            average.Add(codes);
        }
        QVERIFY(average.full());
        const AveragedBlock result = average.average();
        double squares = 0.0;
        for (std::size_t i = 0; i < kSamples; ++i)
            squares += (result[i] - clean[i]) * (result[i] - clean[i]);
        // Rounding adds a twelfth of a code squared to each block's noise.
        const double expected = std::sqrt((sigma * sigma + 1.0 / 12.0) / count);
        const double measured = std::sqrt(squares / kSamples);
        QVERIFY2(std::abs(measured / expected - 1.0) < 0.1,
                 qPrintable(QString("%1 for %2").arg(measured).arg(expected)));
    }

    void averageCounts() {
        QVERIFY(!IsAverageCount(1));
        QVERIFY(IsAverageCount(2));
        QVERIFY(IsAverageCount(256));
        QVERIFY(!IsAverageCount(257));
        BlockAverage average(4);
        QCOMPARE(average.held(), 0);
        std::array<std::uint8_t, kSamples> block{};
        block.fill(3);
        average.Add(block);
        block.fill(4);
        average.Add(block);
        QCOMPARE(average.held(), 2);
        QCOMPARE(average.average()[500], 3.5);
        average.Clear();
        QCOMPARE(average.held(), 0);
    }
};

QTEST_APPLESS_MAIN(SpectrumTest)
#include "SpectrumTest.moc"
