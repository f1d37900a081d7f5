// The spectrum window, offscreen, on the simulator: the block's spectrum with its tones marked
// and its figures, the window function and axis chosen, the cursor, Copy and Save as.
#include "SpectrumWindow.h"
#include "Acquisition.h"
#include "BlockAverage.h"
#include "PlotBox.h"
#include "PlotTools.h"
#include "ScopeVarn.h"
#include "Spectrum.h"
#include "SpectrumView.h"
#include "WindowRig.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// A 120 Hz sine on input A, 2 V peak about 2.5 V.
SimDevice::Options Sine() {
    SimDevice::Options options;
    options.model.a.wave = AnalogInput::Wave::Sine;
    options.model.a.frequencyHz = 120;
    options.model.a.amplitude = 100;
    options.model.a.offset = 125;
    return options;
}

} // namespace

class SpectrumWindowTest : public QObject {
    Q_OBJECT

private:
    WindowRig rig_;
    QTemporaryDir dir_;

    SpectrumWindow& window() const { return *rig_.form()->plotTools()->spectrumWindow(); }

    void fetchBlock() { QVERIFY(rig_.fetchBlock()); }

    void open() {
        rig_.form()->plotTools()->spectrumAction()->trigger();
        QVERIFY(window().isVisible());
    }

    // Answers the Save dialog with `name` and the filter `filter`.
    void answerSave(const QString& name, const QString& filter = {}) {
        FileDialogs dialogs;
        dialogs.save = [name, filter](const QString&, const QString&, QString& chosen) {
            if (!filter.isEmpty())
                chosen = filter;
            return name;
        };
        window().setDialogs(dialogs);
    }

private slots:
    void init() {
        rig_.onSimulator(Sine());
        rig_.form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig_.form()));
    }
    void cleanup() { rig_.reset(); }

    // Before the first block there is no spectrum of 501 zeros, only the grid and a word.
    void noBlockYet() {
        open();
        QVERIFY(window().view()->content().dbv.empty());
        QCOMPARE(window().view()->content().caption, QStringLiteral("No block yet"));
        QVERIFY(window().figuresText().startsWith(QStringLiteral("No block yet")));
        QString message;
        rig_.setMessageHandler([&message](MessageKind, const QString& text) { message = text; });
        answerSave(dir_.filePath(QStringLiteral("none.csv")));
        window().SaveAs();
        QVERIFY(message.contains(QStringLiteral("no block yet")));
        QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("none.csv"))));
    }

    // The block's spectrum: the sine's fundamental marked where it is, at its RMS, 1.41 V
    // (+3.0 dBV), and the figures beneath; a new block is taken as it comes.
    void spectrumOfTheBlock() {
        open();
        fetchBlock();
        const SpectrumContent& content = window().view()->content();
        QCOMPARE(content.dbv.size(), std::size_t(251));
        QCOMPARE(content.binHz, 10.0);
        QVERIFY(!content.markers.empty());
        QCOMPARE(content.markers[0].harmonic, 1);
        QVERIFY2(std::abs(content.markers[0].hz - 120.0) < 2.0,
                 qPrintable(QString::number(content.markers[0].hz)));
        QVERIFY2(std::abs(content.markers[0].dbv - 20 * std::log10(2.0 / std::sqrt(2.0))) < 0.2,
                 qPrintable(QString::number(content.markers[0].dbv)));
        QVERIFY2(window().figuresText().contains(QStringLiteral("SINAD")),
                 qPrintable(window().figuresText()));
        // What the window shows is the spectrum of the block on the plot.
        const Spectrum expected = ComputeSpectrum(Widened(*rig_.form()->PaintBox1->trace()));
        QCOMPARE(content.dbv[12], expected.dbv(12));
    }

    // The window function and the axis change the picture, not the figures.
    void windowAndAxis() {
        open();
        fetchBlock();
        const QString figures = window().figuresText();
        const std::vector<double> hann(window().view()->content().dbv.begin(),
                                       window().view()->content().dbv.end());
        window().windowChoice()->setCurrentIndex(1);
        QVERIFY(window().view()->content().caption.startsWith(QStringLiteral("Flat")));
        QVERIFY(std::vector<double>(window().view()->content().dbv.begin(),
                                    window().view()->content().dbv.end()) != hann);
        QCOMPARE(window().figuresText(), figures);
        window().axisChoice()->setCurrentIndex(1);
        QVERIFY(window().view()->content().logFrequency);
        QVERIFY(window().view()->scene().logFrequency);
        // 100 Hz lies a decade above 10 Hz, halfway to 1 kHz.
        const SpectrumScene& scene = window().view()->scene();
        const double x10 = SpectrumX(scene, 10), x100 = SpectrumX(scene, 100);
        QVERIFY(std::abs((SpectrumX(scene, 1000) - x100) - (x100 - x10)) < 0.01);
    }

    // The cursor: a click puts it on the bin under the pointer, the arrow keys step it, and
    // its readout names the bin's frequency.
    void cursor() {
        open();
        fetchBlock();
        SpectrumView* view = window().view();
        const QPoint at(int(SpectrumX(view->scene(), 500.0)), 100);
        QTest::mouseClick(view, Qt::LeftButton, {}, at);
        QCOMPARE(view->cursor(), std::optional<std::size_t>(50));
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(view->cursor(), std::optional<std::size_t>(51));
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->cursor(), std::optional<std::size_t>(250));
        bool readout = false;
        for (const SpectrumScene::Label& label : view->scene().labels)
            readout |= label.text.startsWith(QStringLiteral("2500 Hz "));
        QVERIFY(readout);
        // A new block keeps the cursor on its bin.
        fetchBlock();
        QCOMPARE(view->cursor(), std::optional<std::size_t>(250));
    }

    // Copy puts the picture on the clipboard; Save as writes PNG, SVG or CSV by the name's
    // suffix, or by the filter chosen where the name has none.
    void copyAndSave_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::newRow("csv") << "spectrum.csv"
                             << ""
                             << "spectrum.csv";
        QTest::newRow("svg") << "spectrum.svg"
                             << ""
                             << "spectrum.svg";
        QTest::newRow("png") << "spectrum.png"
                             << ""
                             << "spectrum.png";
        QTest::newRow("filter decides") << "plain"
                                        << "CSV, one row per bin (*.csv)"
                                        << "plain.csv";
    }
    void copyAndSave() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        open();
        fetchBlock();
        window().CopyPicture();
        QCOMPARE(QApplication::clipboard()->image().size(),
                 QSize(spectrum_picture::kWidth, spectrum_picture::kHeight));
        answerSave(dir_.filePath(name), filter);
        window().SaveAs();
        QFile file(dir_.filePath(written));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        if (written.endsWith(QStringLiteral(".csv"))) {
            const QList<QByteArray> rows = bytes.split('\n');
            QCOMPARE(rows[0], QByteArray("frequency_hz,dbv\r"));
            QCOMPARE(rows.size(), 1 + 251 + 1);
            QVERIFY(rows[13].startsWith("120.0,"));
        } else if (written.endsWith(QStringLiteral(".svg"))) {
            QXmlStreamReader xml(bytes);
            int texts = 0;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
                    ++texts;
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QVERIFY(texts > 10);
        } else {
            QImage image;
            QVERIFY(image.loadFromData(bytes, "PNG"));
            QCOMPARE(image.size(), QSize(spectrum_picture::kWidth, spectrum_picture::kHeight));
        }
    }
};

QTEST_MAIN(SpectrumWindowTest)
#include "SpectrumWindowTest.moc"
