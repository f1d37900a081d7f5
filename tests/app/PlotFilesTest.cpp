// The plot's menu, offscreen: Copy plot, Save plot as, Export block as, Open block and Clear
// reference, each through the menu the right mouse button opens on the plot.
#include "PlotFiles.h"
#include "Acquisition.h"
#include "BlockFiles.h"
#include "BlockFormats.h"
#include "Launch.h"
#include "MeasurementWindow.h"
#include "PlotBox.h"
#include "PlotPicture.h"
#include "PlotTools.h"
#include "SampleFile.h"
#include "ScopeVarn.h"
#include "WindowRig.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

SampleBlock Wave(int period, int offset = 0) {
    SampleBlock block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::uint8_t(((i + std::size_t(offset)) % std::size_t(period)) * 255 /
                                std::size_t(period - 1));
    return block;
}

QByteArray Contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An image's pixels alone: a file or the clipboard keeps no screen's pixel ratio.
QImage Pixels(QImage image) {
    image.setDevicePixelRatio(1);
    return image.convertToFormat(QImage::Format_RGB32);
}

void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class PlotFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Samples = Wave(50);
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        block_ = 0;
        rig_.onScriptedDevice();
        rig_.setMessageHandler([this](MessageKind kind, const QString& text) {
            QCOMPARE(kind, MessageKind::Error);
            messages_ << text;
        });
        FileDialogs dialogs;
        dialogs.save = [this](const QString&, const QString&, QString& filter) {
            filter = filter_;
            return answer_;
        };
        dialogs.open = [this](const QString&, const QString&) { return answer_; };
        dialogs.block = [this](const QString&, const BlockList& blocks) {
            offered_ = int(blocks.size());
            return std::optional<std::size_t>(block_);
        };
        form()->plotTools()->files()->setDialogs(dialogs);
        // The menu comes with the window system's mouse press, on a window that is shown.
        form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form()));
        form()->PaintBox1->DrawGrid();
        form()->PaintBox1->DrawTrace(Samples);
        messages_.clear();
    }
    void cleanup() {
        rig_.reset();
        folder_.reset();
    }

    // The right mouse button opens the menu on the plot; the other controls keep theirs.
    void menuOnTheRightButton() {
        rightClickOnThePlot();
        QTRY_VERIFY(form()->plotTools()->menu()->isVisible());
        QStringList entries;
        for (const QAction* action : form()->plotTools()->menu()->actions())
            if (!action->isSeparator())
                entries << action->text();
        QCOMPARE(entries, (QStringList{"Measurements", "Spectrum", "Cursors", "Average",
                                       "&Copy plot", "Save plot &as…", "&Export block as…",
                                       "&Open block…", "C&lear reference"}));
        // Nothing to clear yet.
        QVERIFY(!entry("C&lear reference")->isEnabled());
        form()->plotTools()->menu()->hide();
    }

    // Every block of a file can be told apart in the dialog, also where files joined together
    // repeat a number, so that the one chosen is the one shown.
    void blockChoiceNames_data() {
        QTest::addColumn<QList<int>>("numbers");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("numbered") << QList<int>{1, 2, 3}
                                  << QStringList{"Block 1", "Block 2", "Block 3"};
        QTest::newRow("joined") << QList<int>{1, 2, 1}
                                << QStringList{"Block 1 (1 of 3 in the file)",
                                               "Block 2 (2 of 3 in the file)",
                                               "Block 1 (3 of 3 in the file)"};
    }
    void blockChoiceNames() {
        QFETCH(QList<int>, numbers);
        QFETCH(QStringList, names);
        BlockList blocks;
        for (int number : numbers) {
            blocks.emplace_back();
            blocks.back().number = number;
        }
        QCOMPARE(BlockChoiceNames(blocks), names);
    }

    void copyPlot() {
        trigger("&Copy plot");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(Pixels(QGuiApplication::clipboard()->image()), Pixels(form()->PaintBox1->image()));
    }

    void savePlotAs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::newRow("png") << "plot.png"
                             << "PNG image (*.png)";
        QTest::newRow("svg") << "plot.svg"
                             << "PNG image (*.png)";
        QTest::newRow("pdf, its ending from the filter") << "plot"
                                                         << "PDF document (*.pdf)";
    }
    void savePlotAs() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        answer_ = folder_->filePath(name);
        filter_ = filter;
        trigger("Save plot &as…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(messages_.isEmpty());
        if (name.endsWith(u".png")) {
            // Pixel for pixel what the window shows.
            QCOMPARE(Pixels(QImage(answer_)), Pixels(form()->PaintBox1->image()));
        } else if (name.endsWith(u".svg")) {
            QXmlStreamReader xml(Contents(answer_));
            int paths = 0;
            while (!xml.atEnd())
                if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"path")
                    ++paths;
            QVERIFY(!xml.hasError());
            QCOMPARE(paths, 20);
        } else {
            QVERIFY(Contents(answer_ + QStringLiteral(".pdf")).startsWith("%PDF-"));
        }
    }

    // With the cursors shown the picture has them too, as the plot on the screen does.
    void cursorsInThePicture() {
        trigger("Cursors");
        if (QTest::currentTestFailed())
            return;
        answer_ = folder_->filePath(QStringLiteral("cursors.png"));
        filter_ = QStringLiteral("PNG image (*.png)");
        trigger("Save plot &as…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(form()->PaintBox1->cursors());
        const QImage saved = Pixels(QImage(answer_));
        QVERIFY(saved != Pixels(form()->PaintBox1->image()));
        // The picture draws no cursor bolder, as the plot does while it has the keyboard focus
        // for them.
        form()->PaintBox1->clearFocus();
        QCOMPARE(saved, Pixels(form()->PaintBox1->grab().toImage()));
    }

    // The capture's PNG of a saved block is the window's picture of it at that scale.
    void captureDrawsWhatTheWindowDraws() {
        const QString input = folder_->filePath(QStringLiteral("Output.dat"));
        QVERIFY(!WriteSampleFile(input, Samples));
        const QString png = folder_->filePath(QStringLiteral("plot.png"));
        QProcess capture;
        StartProgram(capture, QStringLiteral(VARN_CAPTURE_EXECUTABLE),
                     {QStringLiteral("-i"), input, QStringLiteral("-f"), QStringLiteral("png"),
                      QStringLiteral("-o"), png});
        QVERIFY(capture.waitForFinished(30000));
        QCOMPARE(capture.exitCode(), 0);
        QCOMPARE(QImage(png).convertToFormat(QImage::Format_RGB32), form()->PaintBox1->image());
    }

    void exportBlockAs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("start");
        QTest::newRow("sr") << "block.sr"
                            << "sigrok session (*.sr)"
                            << "block.sr" << QByteArray("PK");
        QTest::newRow("csv") << "block.csv"
                             << "sigrok session (*.sr)"
                             << "block.csv" << QByteArray("index,");
        QTest::newRow("jsonl, its ending from the filter") << "block"
                                                           << "JSON Lines (*.jsonl)"
                                                           << "block.jsonl" << QByteArray("{");
        // CSV samples and CSV measurements share the ending: the filter chosen tells them apart.
        QTest::newRow("measurements") << "block.csv"
                                      << "Measurements CSV (*.csv)"
                                      << "block.csv" << QByteArray("block,fetched,min_v,");
        QTest::newRow("wav, its ending from the filter") << "block"
                                                         << "WAV sound (*.wav)"
                                                         << "block.wav" << QByteArray("RIFF");
        QTest::newRow("dat") << "Output.dat"
                             << "sigrok session (*.sr)"
                             << "Output.dat" << SampleFileText(Wave(50)).left(8);
    }
    // The block in Samples, in volts and times or as a session, reads back to its codes.
    void exportBlockAs() {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, start);
        answer_ = folder_->filePath(name);
        filter_ = filter;
        form()->plotTools()->files()->BlockFetched();
        trigger("&Export block as…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(messages_.isEmpty());
        const QByteArray bytes = Contents(folder_->filePath(written));
        QVERIFY2(bytes.startsWith(start), bytes.left(40).constData());
        if (start.startsWith("block,"))
            return; // measurements are not read back
        const auto read = ReadBlockFile(folder_->filePath(written));
        QVERIFY(std::holds_alternative<BlockList>(read));
        QVERIFY(std::get<BlockList>(read).front().samples == Samples);
    }

    // Before the first block Samples holds zeros, which are no block: nothing is asked or
    // written, and the message says why.
    void exportBeforeTheFirstBlock() {
        answer_ = folder_->filePath(QStringLiteral("block.sr"));
        filter_ = QStringLiteral("sigrok session (*.sr)");
        trigger("&Export block as…");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages_,
                 QStringList{QStringLiteral("There is no block to export yet: Start takes one.")});
        QVERIFY(!QFile::exists(answer_));
    }

    // A failed save names what it saved: a picture, or a block, not samples.
    void failedSaveNamesWhatItSaved_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("what");
        QTest::newRow("picture") << "Save plot &as…"
                                 << "PNG image (*.png)"
                                 << "the picture";
        QTest::newRow("block") << "&Export block as…"
                               << "CSV (*.csv)"
                               << "the block";
    }
    void failedSaveNamesWhatItSaved() {
        QFETCH(QString, entry);
        QFETCH(QString, filter);
        QFETCH(QString, what);
        answer_ = folder_->filePath(QStringLiteral("missing/file"));
        filter_ = filter;
        form()->plotTools()->files()->BlockFetched();
        trigger(entry.toUtf8().constData());
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().startsWith(QStringLiteral("Could not save %1 to ").arg(what)),
                 qPrintable(messages_.front()));
    }

    // A block chosen from a file of several is the reference, in its colour under the curve,
    // until Clear reference.
    void openBlockAndClearReference() {
        const QImage live = form()->PaintBox1->image();
        const SampleBlock second = Wave(125, 3);
        const BlockFormat* jsonl = FindBlockFormat(u"jsonl");
        QByteArray text;
        const SampleBlock first = Wave(20);
        text += jsonl->write({1, {}, QStringLiteral("free"), std::nullopt, first}, {});
        text += jsonl->write({2, {}, QStringLiteral("free"), std::nullopt, second}, {});
        answer_ = folder_->filePath(QStringLiteral("run.jsonl"));
        Write(answer_, text);
        block_ = 1;
        trigger("&Open block…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(messages_.isEmpty());
        QCOMPARE(offered_, 2);
        QVERIFY(form()->PaintBox1->reference() == second);
        QCOMPARE(form()->PaintBox1->image(), PlotImage({Samples, second}, 1));
        // A new block keeps the reference under it.
        form()->PaintBox1->DrawGrid();
        form()->PaintBox1->DrawTrace(first);
        QCOMPARE(form()->PaintBox1->image(), PlotImage({first, second}, 1));

        trigger("C&lear reference");

        if (QTest::currentTestFailed())
            return;
        QVERIFY(!form()->PaintBox1->reference());
        QCOMPARE(form()->PaintBox1->image(), PlotImage({first, {}}, 1));
        form()->PaintBox1->DrawTrace(Samples);
        QVERIFY(live != form()->PaintBox1->image());
    }

    // The measurement window measures the reference too, in a column of its own while there is
    // one.
    void referenceMeasured() {
        // Samples holds the live block; before one, the window would say there is none.
        emit form()->BlockFetched();
        trigger("Measurements");
        if (QTest::currentTestFailed())
            return;
        MeasurementWindow* window = form()->plotTools()->measurementWindow();
        QVERIFY(window);
        QTableWidget* table = window->table();
        QVERIFY(table->isColumnHidden(MeasurementWindow::kReference));
        answer_ = folder_->filePath(QStringLiteral("Output.dat"));
        // The same block as the live one reads the same.
        QVERIFY(!WriteSampleFile(answer_, Samples));
        trigger("&Open block…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!table->isColumnHidden(MeasurementWindow::kReference));
        for (int row = 0; row < table->rowCount(); ++row)
            QCOMPARE(table->item(row, MeasurementWindow::kReference)->text(),
                     table->item(row, MeasurementWindow::kReading)->text());
        trigger("C&lear reference");
        if (QTest::currentTestFailed())
            return;
        QVERIFY(table->isColumnHidden(MeasurementWindow::kReference));
    }

    // A broken file is refused with a message naming it and its line; the plot stays as it was.
    void openBlockRefused() {
        const QImage shown = form()->PaintBox1->image();
        answer_ = folder_->filePath(QStringLiteral("Output.dat"));
        Write(answer_, "1\r\n2\r\n999\r\n");
        trigger("&Open block…");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().contains(QStringLiteral("Output.dat\", line 3: ")),
                 qPrintable(messages_.front()));
        QVERIFY(!form()->PaintBox1->reference());
        QCOMPARE(form()->PaintBox1->image(), shown);
    }

    // A FIFO chosen in Open block… (or a port's device) is refused at once with a message,
    // never opened to wait for a writer with the window frozen.
    void openBlockFromAFifo() {
#ifdef Q_OS_UNIX
        answer_ = folder_->filePath(QStringLiteral("blocks.jsonl"));
        QCOMPARE(::mkfifo(QFile::encodeName(answer_).constData(), 0600), 0);
        // Should the window wait all the same, a writer that comes and goes lets it go on.
        std::promise<void> done;
        std::thread release([&answer = answer_, finished = done.get_future()]() mutable {
            if (finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
                return;
            ::close(::open(QFile::encodeName(answer).constData(), O_WRONLY | O_NONBLOCK));
        });
        trigger("&Open block…");
        done.set_value();
        release.join();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_.front().contains(QStringLiteral("not a regular file")),
                 qPrintable(messages_.front()));
        QVERIFY(!form()->PaintBox1->reference());
#else
        QSKIP("Needs FIFOs.");
#endif
    }

    // A session sigrok-cli's demo device wrote, one analog channel at 5 kHz, opens.
    void openSigrokDemoSession() {
        const QString sigrok = QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
        if (sigrok.isEmpty())
            QSKIP("sigrok-cli is not installed (scripts/test installs it)");
        answer_ = folder_->filePath(QStringLiteral("demo.sr"));
        QProcess process;
        process.start(sigrok, {QStringLiteral("-d"),
                               QStringLiteral("demo:logic_channels=0:analog_channels=1"),
                               QStringLiteral("-c"), QStringLiteral("samplerate=5k"),
                               QStringLiteral("--samples"), QStringLiteral("501"),
                               QStringLiteral("-o"), answer_});
        QVERIFY(process.waitForFinished(30000));
        trigger("&Open block…");
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(u'\n')));
        QVERIFY(form()->PaintBox1->reference());
    }

private:
    TForm1* form() const {
        return rig_.form();
    }
    QAction* entry(const char* text) const {
        for (QAction* action : form()->plotTools()->menu()->actions())
            if (action->text() == QString::fromUtf8(text))
                return action;
        return nullptr;
    }
    // Through the window system's window, which makes a press of the right button the request
    // for a context menu.
    void rightClickOnThePlot() {
        const QPoint at = form()->PaintBox1->mapTo(form(), QPoint(200, 100));
        QTest::mouseClick(form()->windowHandle(), Qt::RightButton, {}, at);
    }
    // Clicks the entry in the menu opened on the plot.
    void trigger(const char* text) {
        QMenu* menu = form()->plotTools()->menu();
        rightClickOnThePlot();
        QTRY_VERIFY(menu->isVisible());
        QAction* action = entry(text);
        QVERIFY2(action && action->isEnabled(), text);
        QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                          menu->actionGeometry(action).center());
        QTRY_VERIFY(!menu->isVisible());
    }

    WindowRig rig_;
    std::unique_ptr<QTemporaryDir> folder_;
    QStringList messages_;
    QString answer_;
    QString filter_;
    std::size_t block_ = 0;
    int offered_ = 0;
};

QTEST_MAIN(PlotFilesTest)
#include "PlotFilesTest.moc"
