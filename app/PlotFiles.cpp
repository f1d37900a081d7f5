// The plot's file entries: pictures, exports and the reference curve.
#include "PlotFiles.h"

#include "Acquisition.h"
#include "BlockFormats.h"
#include "DeviceProtocol.h"
#include "PlotBox.h"
#include "PlotPicture.h"
#include "SampleFile.h"

#include <QAction>
#include <QClipboard>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMenu>
#include <QSet>

#include <cmath>

namespace {

using FileKind = PlotFiles::FileKind;

constexpr FileKind kPng{"PNG image (*.png)", "png"};
constexpr FileKind kSvg{"SVG picture (*.svg)", "svg"};
constexpr FileKind kPdf{"PDF document (*.pdf)", "pdf"};
constexpr FileKind kSigrok{"sigrok session (*.sr)", "sr"};
constexpr FileKind kCsv{"CSV (*.csv)", "csv"};
constexpr FileKind kJsonl{"JSON Lines (*.jsonl)", "jsonl"};

QString Filters(std::initializer_list<FileKind> kinds) {
    QStringList filters;
    for (const FileKind& kind : kinds)
        filters << QLatin1String(kind.filter);
    return filters.join(QStringLiteral(";;"));
}

// The kind the name's ending says, else the chosen filter's, whose ending it then gets.
FileKind KindOf(QString& fileName, const QString& filter, std::initializer_list<FileKind> kinds) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const FileKind& kind : kinds)
        if (suffix == QLatin1String(kind.suffix))
            return kind;
    for (const FileKind& kind : kinds) {
        if (filter == QLatin1String(kind.filter)) {
            fileName += u'.' + QLatin1String(kind.suffix);
            return kind;
        }
    }
    fileName += u'.' + QLatin1String(kinds.begin()->suffix);
    return *kinds.begin();
}

} // namespace

FileDialogs StandardFileDialogs(QWidget* parent) {
    FileDialogs dialogs;
    dialogs.save = [parent](const QString& caption, const QString& filters, QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filters, &filter);
    };
    dialogs.open = [parent](const QString& caption, const QString& filters) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filters);
    };
    dialogs.block = [parent](const QString& fileName,
                             const BlockList& blocks) -> std::optional<std::size_t> {
        if (blocks.size() == 1)
            return 0;
        const QStringList names = BlockChoiceNames(blocks);
        bool ok = false;
        const QString chosen =
            QInputDialog::getItem(parent, QStringLiteral("Open block"),
                                  QStringLiteral("%1 holds %2 blocks; show which?")
                                      .arg(QFileInfo(fileName).fileName())
                                      .arg(blocks.size()),
                                  names, 0, false, &ok);
        if (!ok)
            return std::nullopt;
        return std::size_t(names.indexOf(chosen));
    };
    return dialogs;
}

QStringList BlockChoiceNames(const BlockList& blocks) {
    QStringList names;
    for (const ReadBlock& block : blocks)
        names << QStringLiteral("Block %1").arg(block.number);
    if (QSet<QString>(names.cbegin(), names.cend()).size() == names.size())
        return names;
    for (qsizetype i = 0; i < names.size(); ++i)
        names[i] += QStringLiteral(" (%1 of %2 in the file)").arg(i + 1).arg(names.size());
    return names;
}

PlotFiles::PlotFiles(PlotBox* plot, MessageSink showMessage, QObject* parent)
    : QObject(parent)
    , plot_(plot)
    , showMessage_(std::move(showMessage))
    , dialogs_(StandardFileDialogs(plot->window())) {}

void PlotFiles::AddTo(QMenu* menu) {
    QWidget* window = plot_->window();
    const auto entry = [this, menu, window](const QString& text, const QKeySequence& keys,
                                            void (PlotFiles::*slot)()) {
        QAction* action = menu->addAction(text, this, slot);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        // On the window too, so that the shortcut works while the menu is closed.
        window->addAction(action);
        return action;
    };
    entry(QStringLiteral("&Copy plot"), QKeySequence::Copy, &PlotFiles::CopyPlot);
    entry(QStringLiteral("Save plot &as…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S),
          &PlotFiles::SavePlotAs);
    entry(QStringLiteral("&Export block as…"), QKeySequence(Qt::CTRL | Qt::Key_E),
          &PlotFiles::ExportBlockAs);
    menu->addSeparator();
    entry(QStringLiteral("&Open block…"), QKeySequence::Open, &PlotFiles::OpenBlock);
    QAction* clear =
        entry(QStringLiteral("C&lear reference"), QKeySequence(), &PlotFiles::ClearReference);
    connect(menu, &QMenu::aboutToShow, clear,
            [this, clear] { clear->setEnabled(plot_->reference().has_value()); });
}

namespace {

// What the plot shows: its curves, and the cursors while they are shown.
PlotContent Shown(const PlotBox& plot) {
    const auto span = [](const std::optional<SampleBlock>& block) {
        return block ? std::span<const std::uint8_t>(*block) : std::span<const std::uint8_t>();
    };
    return {span(plot.trace()), span(plot.reference()),
            plot.cursors() ? &*plot.cursors() : nullptr};
}

// At the screen's density, so that the picture is as sharp as the window shows it.
int Scale(const PlotBox& plot) {
    return int(std::ceil(plot.devicePixelRatioF()));
}

} // namespace

void PlotFiles::CopyPlot() {
    QImage image = PlotImage(Shown(*plot_), Scale(*plot_));
    image.setDevicePixelRatio(1);
    QGuiApplication::clipboard()->setImage(image);
}

// Asks for a file to write, of one of `kinds` (the first offered); the name with its ending and
// its kind, or nothing when the user cancelled.
std::optional<std::pair<QString, FileKind>>
PlotFiles::AskToSave(const QString& caption, std::initializer_list<FileKind> kinds) const {
    QString filter = QLatin1String(kinds.begin()->filter);
    QString fileName = dialogs_.save(caption, Filters(kinds), filter);
    if (fileName.isEmpty())
        return std::nullopt;
    const FileKind kind = KindOf(fileName, filter, kinds);
    return std::pair{fileName, kind};
}

void PlotFiles::SavePlotAs() {
    const auto chosen = AskToSave(QStringLiteral("Save plot as"), {kPng, kSvg, kPdf});
    if (!chosen)
        return;
    const auto& [fileName, kind] = *chosen;
    const PlotContent content = Shown(*plot_);
    QByteArray bytes;
    if (kind.suffix == kSvg.suffix)
        bytes = PlotSvg(content);
    else if (kind.suffix == kPdf.suffix)
        bytes = PlotPdf(content);
    else
        bytes = PlotPng(content, Scale(*plot_));
    if (const auto error = WriteWholeFile(fileName, bytes))
        showMessage_(MessageKind::Error, *error);
}

void PlotFiles::ExportBlockAs() {
    const auto chosen = AskToSave(QStringLiteral("Export block as"), {kSigrok, kCsv, kJsonl});
    if (!chosen)
        return;
    const auto& [fileName, kind] = *chosen;
    const BlockFormat* format = FindBlockFormat(QString::fromLatin1(kind.suffix));
    const BlockRecord record{
        1, fetched_, QString::fromLatin1(kTriggerNames.at(std::size_t(TriggerMode))),
        SendsLevel(TriggerMode) ? std::optional<int>(TriggerLevel) : std::nullopt, Samples};
    if (const auto error = WriteWholeFile(fileName, format->write(record, {})))
        showMessage_(MessageKind::Error, *error);
}

void PlotFiles::OpenBlock() {
    const QString fileName =
        dialogs_.open(QStringLiteral("Open block"),
                      QStringLiteral("Saved blocks (*.dat *.csv *.jsonl *.sr);;All files (*)"));
    if (fileName.isEmpty())
        return;
    const auto read = ReadBlockFile(fileName);
    if (const auto* error = std::get_if<QString>(&read)) {
        showMessage_(MessageKind::Error, *error);
        return;
    }
    const BlockList& blocks = std::get<BlockList>(read);
    const auto chosen = dialogs_.block(fileName, blocks);
    if (!chosen || *chosen >= blocks.size())
        return;
    QString name = QFileInfo(fileName).fileName();
    if (blocks.size() > 1)
        name += QStringLiteral(", ") + BlockChoiceNames(blocks)[qsizetype(*chosen)];
    plot_->SetReference(blocks[*chosen].samples, name);
}

void PlotFiles::BlockFetched() {
    fetched_ = QDateTime::currentDateTimeUtc();
}

void PlotFiles::ClearReference() {
    plot_->SetReference(std::nullopt);
}
