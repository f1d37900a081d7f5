// Averaging in the window, offscreen, on the simulator: the plot's Average entries, the average
// drawn over the live curve, measured in a column of its own, taken by the pictures and the
// export, and left out of Save.
#include "Acquisition.h"
#include "BlockAverage.h"
#include "MeasurementText.h"
#include "MeasurementWindow.h"
#include "PlotBox.h"
#include "PlotDrawing.h"
#include "PlotFiles.h"
#include "PlotTools.h"
#include "ScopeVarn.h"
#include "WindowRig.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace {

// A sine with noise, so that the blocks differ and their average has fractions.
SimDevice::Options NoisySine() {
    SimDevice::Options options;
    options.model.a.noise = 6;
    return options;
}

bool HasColour(const QImage& image, const QColor& colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour)
                return true;
    return false;
}

} // namespace

class AverageTest : public QObject {
    Q_OBJECT

private:
    WindowRig rig_;

    PlotTools& tools() const { return *rig_.form()->plotTools(); }
    PlotBox& plot() const { return *rig_.form()->PaintBox1; }

    SampleBlock fetchBlock() {
        [this] { QVERIFY(rig_.fetchBlock()); }();
        return Samples;
    }

    QAction* averageEntry(const QString& text) const {
        for (QAction* action : tools().averageActions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

private slots:
    void init() {
        rig_.onSimulator(NoisySine());
        rig_.form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig_.form()));
    }
    void cleanup() { rig_.reset(); }

    // Off, then 2 to 256 blocks in powers of two; Off at start.
    void entries() {
        QStringList texts;
        for (const QAction* action : tools().averageActions())
            texts << action->text();
        QCOMPARE(texts, (QStringList{"Off", "2 blocks", "4 blocks", "8 blocks", "16 blocks",
                                     "32 blocks", "64 blocks", "128 blocks", "256 blocks"}));
        QVERIFY(tools().averageActions().front()->isChecked());
        QVERIFY(!plot().average());
    }

    // The average of the latest blocks, sample by sample, over the live curve in its own colour,
    // up to the count chosen and then of the latest that many.
    void averageOfTheLatest() {
        averageEntry(QStringLiteral("2 blocks"))->trigger();
        std::vector<SampleBlock> blocks;
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(fetchBlock());
            QVERIFY(plot().average());
            QCOMPARE(plot().averaged(), std::min(i + 1, 2));
        }
        for (std::size_t s = 0; s < kSampleCount; ++s)
            QCOMPARE((*plot().average())[s], (blocks[1][s] + blocks[2][s]) / 2.0);
        QVERIFY(HasColour(plot().image(), plot::kAverage));
        // Off takes it away, and the plot is the live curve alone again.
        averageEntry(QStringLiteral("Off"))->trigger();
        QVERIFY(!plot().average());
        QVERIFY(!HasColour(plot().image(), plot::kAverage));
    }

    // The measurement window measures the average in a column of its own, shown while there is
    // one.
    void measuredInAColumn() {
        tools().measurementsAction()->trigger();
        QTableWidget* table = tools().measurementWindow()->table();
        QVERIFY(table->isColumnHidden(MeasurementWindow::kAverage));
        averageEntry(QStringLiteral("4 blocks"))->trigger();
        for (int i = 0; i < 4; ++i)
            fetchBlock();
        QVERIFY(!table->isColumnHidden(MeasurementWindow::kAverage));
        QCOMPARE(table->horizontalHeaderItem(MeasurementWindow::kAverage)->text(),
                 QStringLiteral("Average of 4"));
        const Measurements expected = Measure(std::span<const double>(*plot().average()));
        for (const ItemInfo& info : Items())
            QCOMPARE(table->item(int(info.item), MeasurementWindow::kAverage)->text(),
                     QString::fromStdString(ReadingText(info, expected[info.item])));
        averageEntry(QStringLiteral("Off"))->trigger();
        QVERIFY(table->isColumnHidden(MeasurementWindow::kAverage));
    }

    // Export takes the average where the format holds fractions; dat keeps the live block, and
    // so does Save's Output.dat.
    void exportAndSave() {
        QTemporaryDir dir;
        averageEntry(QStringLiteral("4 blocks"))->trigger();
        for (int i = 0; i < 4; ++i)
            fetchBlock();
        const AveragedBlock average = *plot().average();
        QString name;
        FileDialogs dialogs;
        dialogs.save = [&name](const QString&, const QString&, QString&) { return name; };
        tools().files()->setDialogs(dialogs);

        name = dir.filePath(QStringLiteral("average.csv"));
        tools().files()->ExportBlockAs();
        QFile csv(name);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QList<QByteArray> rows = csv.readAll().split('\n');
        QCOMPARE(rows[0], QByteArray("index,time_ms,raw,volts\r"));
        for (std::size_t s = 0; s < kSampleCount; ++s)
            QCOMPARE(rows[qsizetype(s) + 1].split(',')[2].toDouble(), average[s]);

        name = dir.filePath(QStringLiteral("live.dat"));
        tools().files()->ExportBlockAs();
        QFile dat(name);
        QVERIFY(dat.open(QIODevice::ReadOnly));
        QCOMPARE(dat.readAll(), SampleFileText(Samples));

        const QString here = QDir::currentPath();
        QDir::setCurrent(dir.path());
        QTest::mouseClick(rig_.form()->Save, Qt::LeftButton);
        QDir::setCurrent(here);
        QFile saved(dir.filePath(QStringLiteral("Output.dat")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), SampleFileText(Samples));
    }
};

QTEST_MAIN(AverageTest)
#include "AverageTest.moc"
