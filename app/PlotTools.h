// The plot's context menu and the tool windows it opens, beside the main window.
#pragma once

#include "BlockAverage.h"

#include <QObject>

#include <optional>
#include <vector>

class MeasurementWindow;
class PlotFiles;
class QAction;
class QMenu;
class SpectrumWindow;
class QShortcut;
class TForm1;

class PlotTools : public QObject {
    Q_OBJECT

public:
    // Builds the menu; nothing is shown until the user asks for it.
    explicit PlotTools(TForm1& form);
    ~PlotTools() override;

    QMenu* menu() const { return menu_; }
    QAction* measurementsAction() const { return measurements_; }
    QAction* cursorsAction() const { return cursors_; }
    QAction* spectrumAction() const { return spectrum_; }
    // The Average submenu's entries: Off, then 2, 4, ... 256 blocks.
    const std::vector<QAction*>& averageActions() const { return averageActions_; }
    // Ctrl+Q: ends the program.
    QShortcut* quitShortcut() const { return quit_; }
    // The entries for pictures, exports and the reference curve.
    PlotFiles* files() const { return files_; }
    // The measurement window once it was opened.
    MeasurementWindow* measurementWindow() const { return window_; }
    // The spectrum window once it was opened.
    SpectrumWindow* spectrumWindow() const { return spectrumWindow_; }

private:
    // Every entry of the menu, in its order: the one place an entry is added.
    void BuildMenu();
    void OpenMeasurements();
    void OpenSpectrum();
    // Averages the latest `count` blocks from the next one on; 0 stops averaging.
    void AverageOver(int count);
    void AddToAverage();
    void ShowCursors(bool shown);

    TForm1& form_;
    QMenu* menu_ = nullptr;
    QAction* measurements_ = nullptr;
    QAction* cursors_ = nullptr;
    QAction* spectrum_ = nullptr;
    std::vector<QAction*> averageActions_;
    std::optional<BlockAverage> average_;
    PlotFiles* files_ = nullptr;
    MeasurementWindow* window_ = nullptr;      // a child of the form, made when first opened
    SpectrumWindow* spectrumWindow_ = nullptr; // likewise
    QShortcut* quit_ = nullptr;
};
