// The plot's context menu, its cursors and the measurement window, offscreen, on the simulator;
// and the measurement window against the capture's measurements of the same block.
#include "PlotTools.h"
#include "Acquisition.h"
#include "Launch.h"
#include "MeasurementText.h"
#include "MeasurementWindow.h"
#include "Measurements.h"
#include "PlotBox.h"
#include "PlotDrawing.h"
#include "ScopeVarn.h"
#include "ToolWindow.h"
#include "WindowRig.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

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

// How far apart two colours' hues are, in degrees: cursors that share a hue with the reference
// curve read as part of it.
int HueDistance(const QColor& a, const QColor& b) {
    const int apart = std::abs(a.hsvHue() - b.hsvHue());
    return std::min(apart, 360 - apart);
}

} // namespace

class PlotToolsTest : public QObject {
    Q_OBJECT

private:
    WindowRig rig_;

    PlotTools& tools() const { return *rig_.form()->plotTools(); }
    PlotBox& plot() const { return *rig_.form()->PaintBox1; }

    // Arms once and waits for the block to be drawn.
    void fetchBlock() { QVERIFY(rig_.fetchBlock()); }

    // The window's value column, row by row, against the measurements of `samples`.
    void compareWithMeasure(std::span<const std::uint8_t> samples) {
        const Measurements expected = Measure(samples);
        QTableWidget* table = tools().measurementWindow()->table();
        for (const ItemInfo& info : Items())
            QCOMPARE(table->item(int(info.item), MeasurementWindow::kReading)->text(),
                     QString::fromStdString(ReadingText(info, expected[info.item])));
    }

    // The measurement window, opened from the menu and exposed; null where it failed.
    MeasurementWindow* openMeasurements() {
        tools().measurementsAction()->trigger();
        MeasurementWindow* window = tools().measurementWindow();
        return window && QTest::qWaitForWindowExposed(window, kPatienceMs) ? window : nullptr;
    }

    // The frame of `window` lies inside the available area of the screen it is on.
    static bool OnItsScreen(const QWidget& window) {
        return window.screen()->availableGeometry().contains(window.frameGeometry());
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
        QCOMPARE(entries, (QStringList{"Measurements", "Spectrum", "Cursors", "Average", "",
                                       "&Copy plot", "Save plot &as…", "&Export block as…", "",
                                       "&Open block…", "C&lear reference"}));
        tools().menu()->hide();
    }

    // A drag of a cursor moves it and is no click; a plain click still clears the curve; the
    // arrow keys move the cursors while the plot has the focus, and the Menu key opens the menu.
    void cursors() {
        fetchBlock();
        const QImage drawn = plot().image();
        tools().cursorsAction()->trigger();
        QVERIFY(plot().cursors());
        QCOMPARE(plot().focusPolicy(), Qt::StrongFocus);
        // Chosen, they take the keys at once: no click first, which would clear the curve.
        QCOMPARE(rig_.form()->focusWidget(), &plot());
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
        // To the block's end: its last sample, at 100.0 ms, inside the span.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(&plot(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(plot().cursors()->times[1], int(kSampleCount) - 1);
        QCOMPARE(plot().cursors()->Span().second, int(kSampleCount) - 1);
        QVERIFY(plot().cursors()->TimeReadout().contains(QStringLiteral("t2 100.0 ms")));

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
    }

    // The tip under the pointer: the time and level on the plot, the curve's value where it
    // has one; nothing over the axis labels, left of the first sample or under the zero line.
    void pointerTip_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QString>("tip");
        QTest::newRow("on the curve")
            << CursorPoint(10, 150) << QStringLiteral("2.0 ms, 3.00 V (curve 2.00 V)");
        QTest::newRow("first sample, zero line")
            << CursorPoint(0, 0) << QStringLiteral("0.0 ms, 0.00 V (curve 0.00 V)");
        QTest::newRow("last sample, top code")
            << CursorPoint(500, 255) << QStringLiteral("100.0 ms, 5.10 V (curve 1.00 V)");
        QTest::newRow("volt labels") << CursorPoint(-30, 100) << QString();
        QTest::newRow("just left of the frame") << CursorPoint(-1, 100) << QString();
        QTest::newRow("time labels") << CursorPoint(200, -6) << QString();
        QTest::newRow("past the last sample") << CursorPoint(501, 100) << QString();
    }
    void pointerTip() {
        QFETCH(QPoint, point);
        QFETCH(QString, tip);
        SampleBlock block{};
        block[10] = 100;
        block[500] = 50;
        QCOMPARE(PointerTip(point, block), tip);
    }

    // Time and level cursors each in a hue of its own, far from the reference curve's blue.
    void cursorColours() {
        const QColor time = Cursors::Colour(Cursors::Kind::Time);
        const QColor level = Cursors::Colour(Cursors::Kind::Level);
        QCOMPARE_GE(HueDistance(time, plot::kReference), 60);
        QCOMPARE_GE(HueDistance(level, plot::kReference), 60);
        QCOMPARE_GE(HueDistance(time, level), 60);
    }

    // The selectors' tips give the trigger and the level in volts, following them.
    void selectorTips() {
        TForm1& form = *rig_.form();
        QCOMPARE(form.ScrollBar1->toolTip(), QStringLiteral("Trigger level: 2.56 V (code 128)"));
        QCOMPARE(form.ScrollBar2->toolTip(), QStringLiteral("Trigger: free run, no trigger"));
        form.ScrollBar1->setValue(form.ScrollBar1->minimum());
        QCOMPARE(form.ScrollBar1->toolTip(), QStringLiteral("Trigger level: 5.08 V (code 254)"));
        form.ScrollBar1->setValue(form.ScrollBar1->maximum());
        QCOMPARE(form.ScrollBar1->toolTip(), QStringLiteral("Trigger level: 0.02 V (code 1)"));
        form.ScrollBar2->setValue(2);
        QCOMPARE(form.ScrollBar2->toolTip(), QStringLiteral("Trigger: falling edge of input A"));
        form.ScrollBar2->setValue(form.ScrollBar2->maximum());
        QCOMPARE(form.ScrollBar2->toolTip(),
                 QStringLiteral("Trigger: falling edge of digital input 0"));
    }

    // Where a tool window goes beside the main window, in a screen's logical pixels: right of
    // it where there is room, else left, else as far right as the screen's area allows;
    // shrunk to that area where it is larger.
    void placeBeside_data() {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("placed");
        const QRect opening(16, 104, 715, 355);
        const QSize measurements(720, 430);
        QTest::newRow("1920 wide: right of it")
            << opening << measurements << QRect(0, 0, 1920, 1080)
            << QRect(QPoint(738, 104), measurements);
        QTest::newRow("1280 x 1024: as far right as fits")
            << opening << measurements << QRect(0, 0, 1280, 1024)
            << QRect(QPoint(560, 104), measurements);
        QTest::newRow("1280 x 1024 at scale 1.5, a panel at the bottom")
            << opening << measurements << QRect(0, 0, 853, 650)
            << QRect(QPoint(133, 104), measurements);
        QTest::newRow("main window at the right: left of it")
            << QRect(1100, 104, 715, 355) << measurements << QRect(0, 0, 1920, 1080)
            << QRect(QPoint(372, 104), measurements);
        QTest::newRow("a panel on the left")
            << QRect(80, 104, 715, 355) << measurements << QRect(64, 0, 1216, 1024)
            << QRect(QPoint(560, 104), measurements);
        QTest::newRow("low on the screen: moved up")
            << QRect(16, 800, 715, 355) << measurements << QRect(0, 0, 1920, 1080)
            << QRect(QPoint(738, 650), measurements);
        QTest::newRow("larger than the screen: shrunk")
            << opening << QSize(1000, 800) << QRect(0, 0, 853, 682) << QRect(0, 0, 853, 682);
        QTest::newRow("second screen on the left")
            << QRect(-1900, 104, 715, 355) << measurements << QRect(-1920, 0, 1920, 1080)
            << QRect(QPoint(-1178, 104), measurements);
    }
    void placeBeside() {
        QFETCH(QRect, main);
        QFETCH(QSize, size);
        QFETCH(QRect, area);
        QFETCH(QRect, placed);
        QCOMPARE(PlaceBeside(main, size, area), placed);
        QVERIFY(area.contains(placed));
    }

    // The latest block's measurements, then the span between the time cursors; statistics
    // from the blocks fetched since the window was opened; Reset and Copy as text.
    void measurementWindow() {
        fetchBlock();
        tools().measurementsAction()->trigger();
        MeasurementWindow* window = tools().measurementWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(window->isWindow());
        QVERIFY(OnItsScreen(*window));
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

    // Before the first block the window says so rather than measure the zeros it holds; its
    // statistics start again whenever what it measures changes, so that they are of one thing.
    void measurementsStartAgain() {
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QVERIFY(window->Text().startsWith(QStringLiteral("No block yet\n")));
        for (const ItemInfo& info : Items())
            QCOMPARE(window->table()->item(int(info.item), MeasurementWindow::kReading)->text(),
                     QStringLiteral("no block yet"));

        const auto blocksAfter = [&](const std::function<void()>& change) {
            fetchBlock();
            fetchBlock();
            change();
            return window->statistics().blocks();
        };
        QCOMPARE(blocksAfter([] {}), std::size_t(2));
        QCOMPARE(blocksAfter([&] { tools().cursorsAction()->trigger(); }), std::size_t(0));
        // A level cursor measures nothing: the statistics go on.
        QCOMPARE(blocksAfter([&] { QTest::keyClick(&plot(), Qt::Key_Up); }), std::size_t(2));
        QCOMPARE(blocksAfter([&] { QTest::keyClick(&plot(), Qt::Key_Right); }), std::size_t(0));
        QCOMPARE(blocksAfter([&] { tools().cursorsAction()->trigger(); }), std::size_t(0));
        QCOMPARE(blocksAfter([&] { plot().SetReference(Samples, QStringLiteral("block.dat")); }),
                 std::size_t(0));
        compareWithMeasure(Samples);
    }

    // Opened for the first time: inside the screen's area, beside the main window where there
    // is room; the table scrolls where the screen is too small for it (run at scale 1.5 too).
    void toolWindowOnTheScreen() {
        QVERIFY(QFile::remove(ToolWindow::SettingsPath()) ||
                !QFile::exists(ToolWindow::SettingsPath()));
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QVERIFY2(OnItsScreen(*window),
                 qPrintable(QStringLiteral("%1,%2 %3x%4 on %5x%6")
                                .arg(window->frameGeometry().x())
                                .arg(window->frameGeometry().y())
                                .arg(window->frameGeometry().width())
                                .arg(window->frameGeometry().height())
                                .arg(window->screen()->availableGeometry().width())
                                .arg(window->screen()->availableGeometry().height())));
        const QRect main = rig_.form()->frameGeometry();
        const QRect area = window->screen()->availableGeometry();
        if (main.right() + 8 + window->frameGeometry().width() <= area.right())
            QVERIFY(window->x() > main.right());
        // Every item in reach: as a whole, or through the table's scroll bars.
        QTableWidget* table = window->table();
        const int wanted = table->horizontalHeader()->length();
        QVERIFY(table->viewport()->width() >= wanted ||
                table->horizontalScrollBar()->maximum() > 0);
        window->close();
    }

    // Its place and size kept when closed, and taken up again by the next run's window; a
    // remembered place now off the screen (a screen since gone), too large or not a place at
    // all still opens it on the screen.
    void toolWindowRemembersItsPlace_data() {
        QTest::addColumn<QVariant>("remembered");
        QTest::addColumn<bool>("kept");
        QTest::newRow("on the screen") << QVariant(QRect(40, 30, 420, 260)) << true;
        QTest::newRow("off the screen") << QVariant(QRect(5000, -4000, 420, 260)) << false;
        QTest::newRow("larger than the screen") << QVariant(QRect(0, 0, 9000, 9000)) << false;
        QTest::newRow("not a place") << QVariant(QStringLiteral("here")) << false;
    }
    void toolWindowRemembersItsPlace() {
        QFETCH(QVariant, remembered);
        QFETCH(bool, kept);
        const QString path = ToolWindow::SettingsPath();
        QVERIFY(!path.isEmpty() && !path.startsWith(QDir::homePath()));
        QSettings(path, QSettings::IniFormat).setValue("Measurements/place", remembered);
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QVERIFY(OnItsScreen(*window));
        if (kept)
            QCOMPARE(QRect(window->pos(), window->size()), remembered.toRect());

        // Moved and resized, closed with the main window, and in the next run where it was.
        const QRect area = window->screen()->availableGeometry();
        const QRect moved(area.topLeft() + QPoint(24, 16), QSize(400, 250));
        window->move(moved.topLeft());
        window->resize(moved.size());
        rig_.form()->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(QSettings(path, QSettings::IniFormat).value("Measurements/place").toRect(),
                 QRect(window->pos(), window->size()));
        const QRect left(window->pos(), window->size());
        rig_.reset();
        init();
        MeasurementWindow* next = openMeasurements();
        QVERIFY(next);
        QCOMPARE(QRect(next->pos(), next->size()), left);
    }

    // A settings file that is not a file of ours is neither read nor written: the window opens
    // beside the main window at once and closes, and the thing is left as it was.
    void toolWindowSettingsNotAFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a FIFO") << QStringLiteral("fifo");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("far too large") << QStringLiteral("large");
    }
    void toolWindowSettingsNotAFile() {
        QFETCH(QString, kind);
        const QString path = ToolWindow::SettingsPath();
        QFile::remove(path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        const auto remove = qScopeGuard([&] {
            QDir(path).removeRecursively();
            QFile::remove(path);
        });
        QByteArray large;
        if (kind == QStringLiteral("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else {
            large = "[Measurements]\nplace=@Rect(40 30 420 260)\n" + QByteArray(1 << 20, '#');
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(large), qint64(large.size()));
        }
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QVERIFY(OnItsScreen(*window));
        QVERIFY(QRect(window->pos(), window->size()) != QRect(40, 30, 420, 260));
        window->close();
        const QFileInfo after(path);
        QCOMPARE(after.isDir(), kind == QStringLiteral("folder"));
        QCOMPARE(after.isFile(), kind == QStringLiteral("large"));
        if (kind == QStringLiteral("large")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), large);
        }
    }

    // Ctrl+W and Escape close a tool window; Ctrl+Q, from it or the main window, ends the
    // program as closing the main window does.
    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("inTool");
        QTest::addColumn<bool>("quits");
        QTest::newRow("Ctrl+W in the tool window")
            << int(Qt::Key_W) << int(Qt::ControlModifier) << true << false;
        QTest::newRow("Escape in the tool window") << int(Qt::Key_Escape) << 0 << true << false;
        QTest::newRow("Ctrl+Q in the tool window")
            << int(Qt::Key_Q) << int(Qt::ControlModifier) << true << true;
        QTest::newRow("Ctrl+Q in the main window")
            << int(Qt::Key_Q) << int(Qt::ControlModifier) << false << true;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, inTool);
        QFETCH(bool, quits);
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QWidget* to = inTool ? static_cast<QWidget*>(window) : rig_.form();
        to->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(to, kPatienceMs));
        QTest::keyClick(to, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(!window->isVisible());
        QCOMPARE(!rig_.form()->isVisible(), quits);
    }

    // The reference column's heading names the file it came from, shortened to the column and
    // isolated in its direction, the whole name in its tip; back to "Reference" without one.
    void referenceNamed_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("a file") << QStringLiteral("Output.dat");
        QTest::newRow("a block of a file") << QStringLiteral("run.jsonl, Block 3");
        QTest::newRow("a long name") << QStringLiteral("x").repeated(300) + ".csv";
        QTest::newRow("right-to-left override")
            << QStringLiteral("evil") + QChar(0x202e) + QStringLiteral("txt.dat");
    }
    void referenceNamed() {
        QFETCH(QString, name);
        MeasurementWindow* window = openMeasurements();
        QVERIFY(window);
        QTableWidget* table = window->table();
        plot().SetReference(Samples, name);
        QTableWidgetItem* heading = table->horizontalHeaderItem(MeasurementWindow::kReference);
        const QString text = heading->text();
        QVERIFY2(text.startsWith(QStringLiteral("Reference: ") + QChar(0x2068)) &&
                     text.endsWith(QChar(0x2069)),
                 qPrintable(text));
        const QString shown = text.mid(12, text.size() - 13);
        if (shown != name) {
            QVERIFY(shown.contains(QChar(0x2026)));
            QVERIFY(name.startsWith(shown.left(shown.indexOf(QChar(0x2026)))));
        }
        QCOMPARE_LE(table->horizontalHeader()->fontMetrics().horizontalAdvance(text),
                    table->columnWidth(MeasurementWindow::kReference));
        QVERIFY(heading->toolTip().contains(name.toHtmlEscaped()));
        plot().SetReference(std::nullopt);
        QCOMPARE(heading->text(), QStringLiteral("Reference"));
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
