// The main window: its controls, its timers, the start-up sequence and the measurement cycle.
#pragma once

#include "Messages.h"
#include "PortSelection.h"

#include <QWidget>

#include <functional>

class PlotBox;
class PlotTools;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollBar;
class Timer;

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Builds the window and runs the start-up sequence. Its messages, the port errors and a
    // failed save, go to `showMessage` (a modal box unless a test records them).
    explicit TForm1(MessageSink showMessage = nullptr, QWidget* parent = nullptr);
    // The same, with each port error's reason and what to do for `showMessage` as well.
    explicit TForm1(DetailedMessageSink showMessage, QWidget* parent = nullptr);

    PlotBox* PaintBox1 = nullptr;
    QPushButton* Messung = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Save = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QScrollBar* ScrollBar2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QRadioButton* COM1 = nullptr;
    QRadioButton* COM2 = nullptr;
    Timer* Timer1 = nullptr;
    Timer* Timer2 = nullptr;
    Timer* Timer3 = nullptr;

    // The plot's context menu and its tool windows.
    PlotTools* plotTools() const { return plotTools_; }
    // Where the window's messages go, for the tools that have some.
    MessageSink messageSink() const {
        return [this](MessageKind kind, const QString& text) { showMessage_(kind, text, {}); };
    }

    // Whether a whole block was fetched into Samples since the window opened.
    bool blockFetched() const { return blockFetched_; }

signals:
    // A whole block was fetched into Samples and drawn.
    void BlockFetched();

public slots:
    void FormCreate();
    void MessungClick();
    void Button1Click();
    void Button2Click();
    void SaveClick();
    void PaintBox1Click();
    void ScrollBar1Change();
    void ScrollBar2Change();
    void COM1Click();
    void COM2Click();
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void BuildLayout();
    void FitFrame();
    void ShowSelectorTips();
    void Arm();
    PortErrorFn PortMessages() const;
    PortFileNoteFn PortFileNotes();

    DetailedMessageSink showMessage_;
    std::string portFileNote_;
    PlotTools* plotTools_ = nullptr;
    bool framed_ = false;
    bool iconSet_ = false;
    bool blockFetched_ = false;
};
