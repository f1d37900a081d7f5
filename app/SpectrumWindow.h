// The spectrum window: the latest block in frequency, dBV against Hz, under a window function of
// the user's choice, its fundamental and harmonics marked, the figures read from it, a cursor
// with its readout; Copy, and Save as PNG, SVG or CSV.
#pragma once

#include "Messages.h"
#include "PlotFiles.h"
#include "Spectrum.h"

#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class SpectrumView;
class TForm1;
class ToolWindow;

class SpectrumWindow : public QWidget {
    Q_OBJECT

public:
    // A tool window of `form`'s, hidden until opened; failures go to `showMessage`.
    SpectrumWindow(TForm1& form, MessageSink showMessage);

    // Shows the window beside the main window, or raises it where it is open already.
    void Open();

    void setDialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }
    SpectrumView* view() const { return view_; }
    QComboBox* windowChoice() const { return window_; }
    QComboBox* axisChoice() const { return axis_; }
    // The figures line under the picture.
    QString figuresText() const;

public slots:
    void CopyPicture();
    void SaveAs();

private:
    // Takes the latest block's spectrum again, as the window function and axis ask.
    void Update();

    TForm1& form_;
    MessageSink showMessage_;
    FileDialogs dialogs_;
    QComboBox* window_ = nullptr;
    QComboBox* axis_ = nullptr;
    SpectrumView* view_ = nullptr;
    QLabel* figures_ = nullptr;
    Spectrum spectrum_;
    std::vector<double> levels_; // the bins in dBV, which the view's content points into
    ToolWindow* place_ = nullptr;
    bool placed_ = false;
};
