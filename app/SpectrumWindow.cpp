// The spectrum window.
#include "SpectrumWindow.h"

#include "Acquisition.h"
#include "BlockAverage.h"
#include "MeasurementText.h"
#include "PlotBox.h"
#include "SampleFile.h"
#include "ScopeVarn.h"
#include "SpectrumCsv.h"
#include "SpectrumView.h"
#include "ToolWindow.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct Choice {
    WindowFunction window;
    const char* label;
};
constexpr Choice kWindowChoices[] = {
    {WindowFunction::Hann, "Hann"},
    {WindowFunction::FlatTop, "Flat top (amplitudes)"},
    {WindowFunction::Rect, "Rectangular (none)"},
};

// The figures under the picture, in the measurement table's order.
constexpr std::pair<Item, Reading SpectrumFigures::*> kFigures[] = {
    {Item::Thd, &SpectrumFigures::thdDb},     {Item::Sinad, &SpectrumFigures::sinadDb},
    {Item::Snr, &SpectrumFigures::snrDb},     {Item::Sfdr, &SpectrumFigures::sfdrDb},
    {Item::Enob, &SpectrumFigures::enobBits},
};

const char* const kPng = "PNG image (*.png)";
const char* const kSvg = "SVG picture (*.svg)";
const char* const kCsv = "CSV, one row per bin (*.csv)";

QString QText(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

SpectrumWindow::SpectrumWindow(TForm1& form, MessageSink showMessage)
    : QWidget(&form, Qt::Tool)
    , form_(form)
    , showMessage_(std::move(showMessage))
    , dialogs_(StandardFileDialogs(this)) {
    setObjectName(QStringLiteral("Spectrum"));
    setWindowTitle(QStringLiteral("Spectrum"));
    place_ = new ToolWindow(*this, form_);
    window_ = new QComboBox(this);
    window_->setObjectName(QStringLiteral("WindowFunction"));
    for (const Choice& choice : kWindowChoices)
        window_->addItem(QString::fromLatin1(choice.label));
    axis_ = new QComboBox(this);
    axis_->setObjectName(QStringLiteral("FrequencyAxis"));
    axis_->addItems({QStringLiteral("Linear frequency"), QStringLiteral("Log frequency")});
    view_ = new SpectrumView(this);
    figures_ = new QLabel(this);
    figures_->setObjectName(QStringLiteral("Figures"));
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* copy = new QPushButton(QStringLiteral("Copy"), this);
    copy->setObjectName(QStringLiteral("Copy"));
    auto* save = new QPushButton(QStringLiteral("Save as…"), this);
    save->setObjectName(QStringLiteral("SaveAs"));

    auto* choices = new QHBoxLayout;
    auto* windowLabel = new QLabel(QStringLiteral("&Window:"), this);
    windowLabel->setBuddy(window_);
    choices->addWidget(windowLabel);
    choices->addWidget(window_);
    choices->addWidget(axis_);
    choices->addStretch(1);
    choices->addWidget(copy);
    choices->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(view_);
    layout->addWidget(figures_);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(window_, &QComboBox::currentIndexChanged, this, &SpectrumWindow::Update);
    connect(axis_, &QComboBox::currentIndexChanged, this, &SpectrumWindow::Update);
    connect(copy, &QPushButton::clicked, this, &SpectrumWindow::CopyPicture);
    connect(save, &QPushButton::clicked, this, &SpectrumWindow::SaveAs);
    connect(&form_, &TForm1::BlockFetched, this, [this] {
        if (isVisible())
            Update();
    });
    connect(form_.PaintBox1, &PlotBox::averageChanged, this, [this] {
        if (isVisible())
            Update();
    });
}

void SpectrumWindow::Open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    if (!placed_) {
        placed_ = true;
        adjustSize();
        place_->Place();
    }
    show();
    Update();
}

void SpectrumWindow::Update() {
    const std::optional<SampleBlock>& block = form_.PaintBox1->trace();
    const WindowFunction window = kWindowChoices[std::max(0, window_->currentIndex())].window;
    SpectrumContent content;
    content.logFrequency = axis_->currentIndex() == 1;
    levels_.clear();
    if (!block) {
        spectrum_ = Spectrum();
        content.caption = QStringLiteral("No block yet");
        figures_->setText(QStringLiteral("No block yet: Start fetches one."));
        view_->SetContent(std::move(content));
        return;
    }
    // Of the average where one is shown: its noise is the lower.
    const std::optional<AveragedBlock>& average = form_.PaintBox1->average();
    const AveragedBlock codes = average ? *average : Widened(*block);
    spectrum_ = ComputeSpectrum(codes, SpectrumOptions{window});
    levels_ = spectrum_.levels();
    const SpectrumFigures figures = MeasureSpectrum(codes);
    content.dbv = levels_;
    content.binHz = spectrum_.binHz;
    for (const SpectrumTone& tone : figures.tones)
        content.markers.push_back({tone.harmonic, tone.hz, tone.dbv});
    content.caption = window_->currentText().section(u' ', 0, 0) + QStringLiteral(" window");
    if (average)
        content.caption += QStringLiteral(", average of %1").arg(form_.PaintBox1->averaged());
    view_->SetContent(std::move(content));

    QStringList parts;
    for (const auto& [item, member] : kFigures) {
        const Reading& reading = figures.*member;
        const ItemInfo& info = Info(item);
        if (reading)
            parts << QText(std::string(info.name) + ' ' + ReadingText(info, reading));
    }
    figures_->setText(parts.isEmpty() ? QText(figures.thdDb.reason)
                                      : parts.join(QStringLiteral("   ")));
}

QString SpectrumWindow::figuresText() const {
    return figures_->text();
}

void SpectrumWindow::CopyPicture() {
    QGuiApplication::clipboard()->setImage(SpectrumImage(view_->scene(), devicePixelRatioF()));
}

void SpectrumWindow::SaveAs() {
    QString filter = QString::fromLatin1(kPng);
    const QString filters =
        QStringList{QString::fromLatin1(kPng), QString::fromLatin1(kSvg), QString::fromLatin1(kCsv)}
            .join(QStringLiteral(";;"));
    QString fileName = dialogs_.save(QStringLiteral("Save spectrum as"), filters, filter);
    if (fileName.isEmpty())
        return;
    // The suffix says the format where it names one; otherwise the filter chosen does.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    QString kind = suffix == QStringLiteral("svg") || suffix == QStringLiteral("csv") ||
                           suffix == QStringLiteral("png")
                       ? suffix
                       : QString();
    if (kind.isEmpty()) {
        kind = filter == QString::fromLatin1(kSvg)   ? QStringLiteral("svg")
               : filter == QString::fromLatin1(kCsv) ? QStringLiteral("csv")
                                                     : QStringLiteral("png");
        fileName += u'.' + kind;
    }
    if (kind == QStringLiteral("csv") && levels_.empty()) {
        showMessage_(MessageKind::Error,
                     QStringLiteral("There is no block yet, so no spectrum to save."));
        return;
    }
    const QByteArray bytes =
        kind == QStringLiteral("svg") ? SpectrumSvg(view_->scene())
        : kind == QStringLiteral("csv")
            ? SpectrumCsvHeader(false) + SpectrumCsvRows(levels_, spectrum_.binHz)
            : SpectrumPng(view_->scene(), devicePixelRatioF());
    if (const auto error = WriteWholeFile(fileName, bytes))
        showMessage_(MessageKind::Error, *error);
}
