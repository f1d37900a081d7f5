// The measurement window: every item of the latest block (or of the span between the time
// cursors), the reason where there is no value, and the statistics since it was opened.
#pragma once

#include "Measurements.h"
#include "Statistics.h"

#include <QWidget>

#include <optional>
#include <utility>

class QLabel;
class QTableWidget;
class TForm1;
class ToolWindow;

class MeasurementWindow : public QWidget {
    Q_OBJECT

public:
    // The reference column shows only while the plot has a reference curve, and names it.
    // The reference column shows only while the plot has a reference curve, the average column
    // while it shows an average.
    enum Column {
        kItem,
        kReading,
        kReference,
        kAverage,
        kCount,
        kMin,
        kMax,
        kMean,
        kStdDev,
        kColumns
    };

    // A tool window of `form`'s, hidden until opened.
    explicit MeasurementWindow(TForm1& form);

    // Shows the window with its statistics started afresh, where it was last or beside the main
    // window, or raises it where it is open already.
    void Open();
    // What the window shows, as Copy as text puts it on the clipboard.
    QString Text() const;
    QTableWidget* table() const { return table_; }
    const Statistics& statistics() const { return statistics_; }

public slots:
    void Reset();
    void CopyAsText();

private:
    // Measures the latest block again; a new block also counts in the statistics.
    void MeasureBlock(bool newBlock);
    void Show();
    void FitTable();
    void FitWindow();
    void ShowReferenceName();

    TForm1& form_;
    QLabel* what_ = nullptr;
    QLabel* count_ = nullptr;
    QTableWidget* table_ = nullptr;
    Measurements latest_;
    // The reference curve's, over the same span; none without a reference.
    std::optional<Measurements> reference_;
    // The average's, over the same span; none while no average is shown.
    std::optional<Measurements> average_;
    Statistics statistics_;
    // The span the statistics are of, none for the whole block: they start again when it changes.
    std::optional<std::pair<int, int>> span_;
    ToolWindow* place_ = nullptr;
    bool placed_ = false;
};
