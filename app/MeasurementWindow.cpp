// The measurement window.
#include "MeasurementWindow.h"

#include "Acquisition.h"
#include "MeasurementText.h"
#include "PlotBox.h"
#include "ScopeVarn.h"
#include "ToolWindow.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString QText(const std::string& text) {
    return QString::fromStdString(text);
}

QString QText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Reading NoBlock() {
    Reading reading;
    reading.reason = "no block yet";
    return reading;
}

} // namespace

MeasurementWindow::MeasurementWindow(TForm1& form)
    : QWidget(&form, Qt::Tool)
    , form_(form) {
    setObjectName(QStringLiteral("Measurements"));
    setWindowTitle(QStringLiteral("Measurements"));
    place_ = new ToolWindow(*this, form_);
    what_ = new QLabel(this);
    count_ = new QLabel(this);
    table_ = new QTableWidget(int(kItemCount), kColumns, this);
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Item"), QStringLiteral("Value"), QStringLiteral("Reference"),
         QStringLiteral("Average"), QStringLiteral("Count"), QStringLiteral("Min"),
         QStringLiteral("Max"), QStringLiteral("Mean"), QStringLiteral("Std dev")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    for (const ItemInfo& info : Items()) {
        const int row = int(info.item);
        table_->setItem(row, kItem,
                        new QTableWidgetItem(QText(info.name) + QStringLiteral(" (") +
                                             QText(info.unit) + u')'));
        for (int column = kReading; column < kColumns; ++column) {
            auto* cell = new QTableWidgetItem;
            cell->setTextAlignment(column == kReading || column == kReference || column == kAverage
                                       ? Qt::AlignLeft | Qt::AlignVCenter
                                       : Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(row, column, cell);
        }
    }

    auto* reset = new QPushButton(QStringLiteral("Reset"), this);
    reset->setObjectName(QStringLiteral("Reset"));
    auto* copy = new QPushButton(QStringLiteral("Copy as text"), this);
    copy->setObjectName(QStringLiteral("CopyAsText"));
    connect(reset, &QPushButton::clicked, this, &MeasurementWindow::Reset);
    connect(copy, &QPushButton::clicked, this, &MeasurementWindow::CopyAsText);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(count_, 1);
    buttons->addWidget(reset);
    buttons->addWidget(copy);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(what_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);

    connect(&form_, &TForm1::BlockFetched, this, [this] { MeasureBlock(true); });
    connect(form_.PaintBox1, &PlotBox::cursorsMoved, this, [this] { MeasureBlock(false); });
    // Statistics of one thing measured, never of a mix: a reference opened starts them again,
    // as a change of span does.
    connect(form_.PaintBox1, &PlotBox::referenceChanged, this, [this] {
        statistics_.Reset();
        MeasureBlock(false);
    });
    connect(form_.PaintBox1, &PlotBox::averageChanged, this, [this] { MeasureBlock(false); });
    table_->setColumnHidden(kReference, true);
    table_->setColumnHidden(kAverage, true);
    FitTable();
}

// Columns wide enough for the longest texts they take, so that they never jump as values
// change, and every row in sight.
void MeasurementWindow::FitTable() {
    table_->resizeColumnToContents(kItem);
    const QFontMetrics metrics(table_->font());
    const int margin = 2 * table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 6;
    for (const int column : {kReading, kReference, kAverage})
        table_->setColumnWidth(
            column,
            metrics.horizontalAdvance(QStringLiteral("edge within one sample: < 0.2 ms")) + margin);
    for (int column = kCount; column < kColumns; ++column)
        table_->setColumnWidth(
            column,
            std::max(metrics.horizontalAdvance(QStringLiteral("0000.000")),
                     metrics.horizontalAdvance(table_->horizontalHeaderItem(column)->text())) +
                margin);
    table_->resizeRowsToContents();
    // Whole where the screen has room; scrolled, not cut, on one too small for it.
    table_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table_->updateGeometry();
}

// The size that shows the whole table: not adjustSize(), which stops at two thirds of the
// screen; the tool window's place keeps it inside the screen's area.
void MeasurementWindow::FitWindow() {
    // Measured without scroll bars, whose room the table's hint adds while they show; a pixel
    // more each way, or rounding at a fractional scale (1.5) calls them up again.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout()->activate();
    resize(sizeHint() + QSize(1, 1));
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void MeasurementWindow::Open() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    statistics_.Reset();
    if (!placed_) {
        placed_ = true;
        FitWindow();
        place_->Place();
    }
    show();
    MeasureBlock(false);
}

void MeasurementWindow::Reset() {
    statistics_.Reset();
    Show();
}

void MeasurementWindow::MeasureBlock(bool newBlock) {
    // Closed, it measures nothing: its statistics start afresh when it opens.
    if (!isVisible())
        return;
    std::span<const std::uint8_t> samples(Samples);
    const auto& reference = form_.PaintBox1->reference();
    std::span<const std::uint8_t> referenceSamples =
        reference ? std::span<const std::uint8_t>(*reference) : std::span<const std::uint8_t>();
    const auto& cursors = form_.PaintBox1->cursors();
    const auto span = cursors ? std::optional(cursors->Span()) : std::nullopt;
    if (span != span_) {
        span_ = span;
        statistics_.Reset();
    }
    if (cursors) {
        const auto [first, last] = *span;
        samples = samples.subspan(std::size_t(first), std::size_t(last - first + 1));
        if (reference)
            referenceSamples =
                referenceSamples.subspan(std::size_t(first), std::size_t(last - first + 1));
        what_->setText(QStringLiteral("Between the time cursors, %1 ms to %2 ms")
                           .arg(first * ScopePlot::kMsPerSample, 0, 'f', 1)
                           .arg(last * ScopePlot::kMsPerSample, 0, 'f', 1));
    } else {
        what_->setText(QStringLiteral("The whole block"));
    }
    if (form_.blockFetched()) {
        latest_ = Measure(samples);
    } else {
        // Samples holds no block yet, only zeros.
        what_->setText(QStringLiteral("No block yet"));
        latest_ = {};
        latest_.readings.fill(NoBlock());
    }
    if (reference)
        reference_ = Measure(referenceSamples);
    else
        reference_.reset();
    const auto& average = form_.PaintBox1->average();
    if (average) {
        std::span<const double> codes(*average);
        if (span)
            codes = codes.subspan(std::size_t(span->first),
                                  std::size_t(span->second - span->first + 1));
        average_ = Measure(codes);
        table_->horizontalHeaderItem(kAverage)->setText(
            QStringLiteral("Average of %1").arg(form_.PaintBox1->averaged()));
    } else {
        average_.reset();
    }
    if (table_->isColumnHidden(kReference) == reference.has_value() ||
        table_->isColumnHidden(kAverage) == average.has_value()) {
        table_->setColumnHidden(kReference, !reference);
        table_->setColumnHidden(kAverage, !average);
        FitTable();
        FitWindow();
        place_->KeepOnScreen();
    }
    ShowReferenceName();
    if (newBlock)
        statistics_.Add(latest_);
    Show();
}

// The reference column's heading names its file, shortened to the column and isolated in its
// direction; the whole name in its tip.
void MeasurementWindow::ShowReferenceName() {
    QTableWidgetItem* heading = table_->horizontalHeaderItem(kReference);
    const QString& name = form_.PaintBox1->referenceName();
    if (name.isEmpty()) {
        heading->setText(QStringLiteral("Reference"));
        heading->setToolTip({});
        return;
    }
    const QString prefix = QStringLiteral("Reference: ");
    const QFontMetrics metrics(table_->horizontalHeader()->font());
    const int room = table_->columnWidth(kReference) - metrics.horizontalAdvance(prefix) -
                     2 * metrics.averageCharWidth();
    heading->setText(prefix + QChar(0x2068) + metrics.elidedText(name, Qt::ElideMiddle, room) +
                     QChar(0x2069));
    heading->setToolTip(
        QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(name.toHtmlEscaped()));
}

void MeasurementWindow::Show() {
    for (const ItemInfo& info : Items()) {
        const int row = int(info.item);
        const Reading& reading = latest_[info.item];
        table_->item(row, kReading)->setText(QText(ReadingText(info, reading)));
        table_->item(row, kReference)
            ->setText(reference_ ? QText(ReadingText(info, (*reference_)[info.item])) : QString());
        table_->item(row, kAverage)
            ->setText(average_ ? QText(ReadingText(info, (*average_)[info.item])) : QString());
        const ItemStatistics& item = statistics_[info.item];
        table_->item(row, kCount)->setText(QString::number(item.count));
        const double values[] = {item.min, item.max, item.mean, item.StdDev()};
        for (int column = kMin; column <= kStdDev; ++column) {
            const double value = values[column - kMin];
            const int decimals =
                column == kStdDev ? SpreadDecimals(value, info.decimals) : info.decimals;
            table_->item(row, column)
                ->setText(item.count ? QText(FormatNumber(value, decimals)) : QString());
        }
    }
    count_->setText(QStringLiteral("Statistics of %1 blocks").arg(statistics_.blocks()));
}

QString MeasurementWindow::Text() const {
    return what_->text() + u'\n' + QText(MeasurementsText(latest_, &statistics_));
}

void MeasurementWindow::CopyAsText() {
    QGuiApplication::clipboard()->setText(Text());
}
