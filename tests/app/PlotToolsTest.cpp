// The plot's context menu, its cursors and the measurement window, offscreen, on the simulator;
// and the measurement window against the capture's measurements of the same block.
#include "PlotTools.h"
#include "Acquisition.h"
#include "Launch.h"
#include "MeasurementText.h"
#include "MeasurementWindow.h"
#include "Measurements.h"
#include "PlotBox.h"
#include "ScopeVarn.h"
#include "WindowRig.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

constexpr int kPatienceMs = 30000;

// A square wave of 30 % duty on input A, the one the free run records.
SimDevice::Options SquareWave() {
    SimDevice::Options options;
    options.model.a.wave = AnalogInput::Wave::Square;
    options.model.a.frequencyHz = 40;
    options.model.a.duty = 0.3;
    options.model.a.offset = 125;
    options.model.a.amplitude = 75;
    options.model.a.noise = 2;
    return options;
}

QPoint CursorPoint(int sample, int code) {
    return {ScopePlot::kFirstX + sample, ScopePlot::kZeroY - code};
}

QString Key(const ItemInfo& info) {
    return QString::fromLatin1(info.key.data(), qsizetype(info.key.size()));
}

} // namespace

class PlotToolsTest : public QObject {
    Q_OBJECT

private:
    WindowRig rig_;

    PlotTools& tools() const { return *rig_.form()->plotTools(); }
    PlotBox& plot() const { return *rig_.form()->PaintBox1; }

    // Arms once and waits for the block to be drawn.
    void fetchBlock() {
        QSignalSpy fetched(rig_.form(), &TForm1::BlockFetched);
        QTest::mouseClick(rig_.form()->Messung, Qt::LeftButton);
        QVERIFY(fetched.wait(kPatienceMs));
    }

    // The window's value column, row by row, against the measurements of `samples`.
    void compareWithMeasure(std::span<const std::uint8_t> samples) {
        const Measurements expected = Measure(samples);
        QTableWidget* table = tools().measurementWindow()->table();
        for (const ItemInfo& info : Items())
            QCOMPARE(table->item(int(info.item), MeasurementWindow::kReading)->text(),
                     QString::fromStdString(ReadingText(info, expected[info.item])));
    }

private slots:
    void init() {
        rig_.onSimulator(SquareWave());
        rig_.form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig_.form()));
    }
    void cleanup() { rig_.reset(); }

    // Right button: the menu, and no click; nothing of it shown before.
    void menuOnTheRightButton() {
        QCOMPARE(plot().focusPolicy(), Qt::NoFocus);
        QVERIFY(!tools().menu()->isVisible());
        QSignalSpy requested(&plot(), &PlotBox::menuRequested);
        QSignalSpy clicked(&plot(), &PlotBox::clicked);
        const QPoint at(200, 100);
        QTest::mouseClick(&plot(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, plot().mapToGlobal(at));
        QApplication::sendEvent(&plot(), &event);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested[0][0].toPoint(), plot().mapToGlobal(at));
        QCOMPARE(clicked.size(), 0);
        QVERIFY(tools().menu()->isVisible());
        QStringList entries;
        for (const QAction* action : tools().menu()->actions())
            entries << action->text();
        QCOMPARE(entries, (QStringList{"Measurements", "Spectrum", "Cursors", "", "&Copy plot",
                                       "Save plot &as…", "&Export block as…", "", "&Open block…",
                                       "C&lear reference"}));
        tools().menu()->hide();
    }

    // A drag of a cursor moves it and is no click; a plain click still clears the curve; the
    // arrow keys move the cursors while the plot has the focus, and the Menu key opens the menu.
    void cursors() {
        fetchBlock();
        const QImage drawn = plot().image();
        tools().cursorsAction()->trigger();
        QVERIFY(plot().cursors());
        QCOMPARE(plot().focusPolicy(), Qt::ClickFocus);
        QSignalSpy clicked(&plot(), &PlotBox::clicked);
        QSignalSpy moved(&plot(), &PlotBox::cursorsMoved);
        const Cursors start = *plot().cursors();

        const QPoint grab = CursorPoint(start.times[0], 120);
        QTest::mousePress(&plot(), Qt::LeftButton, {}, grab);
        QTest::mouseMove(&plot(), CursorPoint(200, 120));
        QTest::mouseRelease(&plot(), Qt::LeftButton, {}, CursorPoint(200, 120));
        QCOMPARE(plot().cursors()->times[0], 200);
        QVERIFY(moved.size() > 0);
        QCOMPARE(clicked.size(), 0);
        QCOMPARE(plot().image(), drawn);

        plot().setFocus();
        QTest::keyClick(&plot(), Qt::Key_Right);
        QCOMPARE(plot().cursors()->times[0], 201);
        QTest::keyClick(&plot(), Qt::Key_Up, Qt::ShiftModifier);
        QCOMPARE(plot().cursors()->levels[0], start.levels[0] + 10);
        QTest::keyClick(&plot(), Qt::Key_Space);
        QTest::keyClick(&plot(), Qt::Key_Left);
        QCOMPARE(plot().cursors()->times[1], start.times[1] - 1);
        QCOMPARE(plot().cursors()->times[0], 201);
        QTest::keyClick(&plot(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(plot().cursors()->times[1], start.times[1] - 11);

        QSignalSpy requested(&plot(), &PlotBox::menuRequested);
        // The Menu key, as the window system hands it to the focus widget: the menu opens at
        // the plot, wherever the mouse is.
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(&plot(), &menuKey);
        QCOMPARE(requested.size(), 1);
        QCOMPARE(requested[0][0].toPoint(), plot().mapToGlobal(QPoint(ScopePlot::kFirstX, 0)));
        tools().menu()->hide();

        // Away from every cursor line: the click of old, the curve gone.
        QTest::mouseClick(&plot(), Qt::LeftButton, {}, CursorPoint(300, 20));
        QCOMPARE(clicked.size(), 1);
        QVERIFY(plot().image() != drawn);

        tools().cursorsAction()->trigger();
        QVERIFY(!plot().cursors());
        QCOMPARE(plot().focusPolicy(), Qt::NoFocus);
        QVERIFY(!plot().hasFocus());
    }

    void readouts() {
        Cursors cursors;
        cursors.times = {100, 350};
        cursors.levels = {50, 200};
        QCOMPARE(cursors.TimeReadout(),
                 QStringLiteral("t1 20.0 ms  t2 70.0 ms  Δt 50.0 ms  1/Δt 20.00 Hz"));
        QCOMPARE(cursors.LevelReadout(), QStringLiteral("V1 1.00 V  V2 4.00 V  ΔV 3.00 V"));
        cursors.times = {100, 100};
        QVERIFY(!cursors.TimeReadout().contains(QStringLiteral("1/Δt")));
        SampleBlock block{};
        block[10] = 100;
        QCOMPARE(PointerTip(CursorPoint(10, 150), block),
                 QStringLiteral("2.0 ms, 3.00 V (curve 2.00 V)"));
    }

    // The latest block's measurements, then the span between the time cursors; statistics
    // from the blocks fetched since the window was opened; Reset and Copy as text.
    void measurementWindow() {
        fetchBlock();
        tools().measurementsAction()->trigger();
        MeasurementWindow* window = tools().measurementWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(window->isWindow());
        QVERIFY(window->x() >= rig_.form()->frameGeometry().right());
        compareWithMeasure(Samples);
        QCOMPARE(window->statistics().blocks(), std::size_t(0));

        fetchBlock();
        compareWithMeasure(Samples);
        const double frequency = *Measure(Samples)[Item::Frequency].value;
        QCOMPARE_LE(std::abs(frequency - 40), 0.2);
        fetchBlock();
        QCOMPARE(window->statistics().blocks(), std::size_t(2));
        QCOMPARE(window->table()->item(int(Item::Frequency), MeasurementWindow::kCount)->text(),
                 QStringLiteral("2"));

        tools().cursorsAction()->trigger();
        const auto [first, last] = plot().cursors()->Span();
        compareWithMeasure(std::span<const std::uint8_t>(Samples).subspan(
            std::size_t(first), std::size_t(last - first + 1)));
        QVERIFY(window->Text().startsWith(QStringLiteral("Between the time cursors, 25.0 ms to "
                                                         "75.0 ms\nitem\treading\tcount")));

        window->CopyAsText();
        QCOMPARE(QGuiApplication::clipboard()->text(), window->Text());
        window->Reset();
        QCOMPARE(window->statistics().blocks(), std::size_t(0));
        QCOMPARE(window->table()->item(int(Item::Frequency), MeasurementWindow::kCount)->text(),
                 QStringLiteral("0"));

        // Closed and opened again: statistics afresh.
        fetchBlock();
        window->close();
        tools().measurementsAction()->trigger();
        QCOMPARE(window->statistics().blocks(), std::size_t(0));
    }

    // The capture's --measure and the window's measurement window, on one block: every value
    // the same to the window's digits, every reason the same.
    void sameAsTheCapture() {
        QTemporaryDir dir;
        QProcess sim;
        const QString link = dir.filePath(QStringLiteral("com"));
        StartProgram(sim, QStringLiteral(VARN_SIM_EXECUTABLE),
                     {"--link", link, "--a-wave", "sine", "--a-freq", "50", "--a-noise", "3"});
        QVERIFY(sim.waitForReadyRead(kPatienceMs));
        QProcess capture;
        StartProgram(capture, QStringLiteral(VARN_CAPTURE_EXECUTABLE),
                     {"--port", link, "--measure", "-f", "jsonl"});
        QVERIFY(capture.waitForFinished(kPatienceMs));
        sim.terminate();
        sim.waitForFinished(kPatienceMs);
        QCOMPARE(capture.exitCode(), 0);
        const QJsonObject line = QJsonDocument::fromJson(capture.readAllStandardOutput()).object();
        const QJsonArray samples = line["samples"].toArray();
        QCOMPARE(samples.size(), qsizetype(kSampleCount));

        tools().measurementsAction()->trigger();
        for (std::size_t i = 0; i < kSampleCount; ++i)
            Samples[i] = std::uint8_t(samples[qsizetype(i)].toInt());
        emit rig_.form()->BlockFetched();
        const QJsonObject measured = line["measurements"].toObject();
        const QJsonObject unmeasured = line["unmeasured"].toObject();
        QTableWidget* table = tools().measurementWindow()->table();
        for (const ItemInfo& info : Items()) {
            const QString shown = table->item(int(info.item), MeasurementWindow::kReading)->text();
            const QJsonValue value = measured[Key(info)];
            if (value.isNull())
                QCOMPARE(shown, unmeasured[Key(info)].toString());
            else
                QCOMPARE(shown,
                         QString::number(value.toDouble(), 'f', info.decimals) + u' ' +
                             QString::fromLatin1(info.unit.data(), qsizetype(info.unit.size())));
        }
    }
};

QTEST_MAIN(PlotToolsTest)
#include "PlotToolsTest.moc"
