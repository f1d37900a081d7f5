// The plot's context menu and the tool windows it opens.
#include "PlotTools.h"

#include "Acquisition.h"
#include "MeasurementWindow.h"
#include "PlotBox.h"
#include "PlotFiles.h"
#include "ScopeVarn.h"
#include "SpectrumWindow.h"

#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>

PlotTools::PlotTools(TForm1& form)
    : QObject(&form)
    , form_(form) {
    BuildMenu();
    connect(form_.PaintBox1, &PlotBox::menuRequested, menu_,
            [this](QPoint at) { menu_->popup(at); });
    // From the main window or any of its tool windows, as closing the main window does.
    quit_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &form_, &form_, &QWidget::close,
                          Qt::ApplicationShortcut);
}

PlotTools::~PlotTools() {
    delete menu_;
}

void PlotTools::BuildMenu() {
    // No parent widget: the menu is a window of its own and never part of the form's layout.
    menu_ = new QMenu;
    menu_->setObjectName(QStringLiteral("PlotMenu"));
    measurements_ = menu_->addAction(QStringLiteral("Measurements"));
    connect(measurements_, &QAction::triggered, this, &PlotTools::OpenMeasurements);
    spectrum_ = menu_->addAction(QStringLiteral("Spectrum"));
    connect(spectrum_, &QAction::triggered, this, &PlotTools::OpenSpectrum);
    cursors_ = menu_->addAction(QStringLiteral("Cursors"));
    cursors_->setCheckable(true);
    connect(cursors_, &QAction::toggled, this, &PlotTools::ShowCursors);
    QMenu* average = menu_->addMenu(QStringLiteral("Average"));
    average->setObjectName(QStringLiteral("AverageMenu"));
    auto* counts = new QActionGroup(average);
    for (int count = 0; count <= kMostAveraged; count = count == 0 ? kFewestAveraged : 2 * count) {
        QAction* action = average->addAction(count == 0 ? QStringLiteral("Off")
                                                        : QStringLiteral("%1 blocks").arg(count));
        action->setCheckable(true);
        action->setChecked(count == 0);
        counts->addAction(action);
        connect(action, &QAction::triggered, this, [this, count] { AverageOver(count); });
        averageActions_.push_back(action);
    }
    // Before anything else hears of the block, so that what measures it sees the new average.
    connect(&form_, &TForm1::BlockFetched, this, &PlotTools::AddToAverage);
    menu_->addSeparator();
    files_ = new PlotFiles(form_.PaintBox1, form_.messageSink(), this);
    files_->AddTo(menu_);
    connect(&form_, &TForm1::BlockFetched, files_, &PlotFiles::BlockFetched);
}

void PlotTools::OpenMeasurements() {
    if (!window_)
        window_ = new MeasurementWindow(form_);
    window_->Open();
}

void PlotTools::OpenSpectrum() {
    if (!spectrumWindow_)
        spectrumWindow_ = new SpectrumWindow(form_, form_.messageSink());
    spectrumWindow_->Open();
}

void PlotTools::AverageOver(int count) {
    if (count == 0) {
        average_.reset();
        form_.PaintBox1->SetAverage(std::nullopt);
        return;
    }
    // An average of another length starts again: it never mixes blocks of two settings.
    average_.emplace(count);
    form_.PaintBox1->SetAverage(std::nullopt);
}

void PlotTools::AddToAverage() {
    if (!average_)
        return;
    average_->Add(Samples);
    form_.PaintBox1->SetAverage(average_->average(), average_->held());
}

void PlotTools::ShowCursors(bool shown) {
    form_.PaintBox1->ShowCursors(shown);
}
