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

#include <array>

namespace {

// The format Export offers first: the one that keeps most of the block for other tools.
constexpr QStringView kExportOffered = u"sr";

QString Filters(const std::vector<const BlockFormat*>& formats) {
    QStringList filters;
    for (const BlockFormat* format : formats)
        filters << DialogFilter(*format);
    return filters.join(QStringLiteral(";;"));
}

// The chosen filter's format where the name's ending is one of its own (CSV samples and CSV
// measurements share theirs), else the format the ending names, else the chosen one, whose
// ending the name then gets.
const BlockFormat* FormatOf(QString& fileName, const QString& filter,
                            const std::vector<const BlockFormat*>& formats) {
    const QString suffix = QFileInfo(fileName).suffix();
    const BlockFormat* chosen = formats.front();
    for (const BlockFormat* format : formats)
        if (filter == DialogFilter(*format))
            chosen = format;
    const std::array<const BlockFormat*, 1> chosenOnly{chosen};
    if (FormatWithEnding(chosenOnly, suffix))
        return chosen;
    if (const BlockFormat* named = FormatWithEnding(formats, suffix))
        return named;
    fileName += u'.' + QString::fromLatin1(chosen->extensions.front().data(),
                                           qsizetype(chosen->extensions.front().size()));
    return chosen;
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
    , dialogs_(StandardFileDialogs(plot->window())) {
    // The window draws its pictures itself: display's drawers are linked in.
    ProvidePictureDrawers(PlotPictureDrawers());
}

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
    const std::span<const double> average =
        plot.average() ? std::span<const double>(*plot.average()) : std::span<const double>();
    return {span(plot.trace()), span(plot.reference()), plot.cursors() ? &*plot.cursors() : nullptr,
            average};
}

// At the screen's own density, so that the picture is the one the window shows, pixel for
// pixel, at 1.5 too.
qreal Scale(const PlotBox& plot) {
    return plot.devicePixelRatioF();
}

} // namespace

void PlotFiles::CopyPlot() {
    QImage image = PlotImage(Shown(*plot_), Scale(*plot_));
    image.setDevicePixelRatio(1);
    QGuiApplication::clipboard()->setImage(image);
}

// Asks for a file to write in one of `formats`, `offered` first; the name with its ending and
// its format, or nothing when the user cancelled.
std::optional<std::pair<QString, const BlockFormat*>>
PlotFiles::AskToSave(const QString& caption, const std::vector<const BlockFormat*>& formats,
                     const BlockFormat* offered) const {
    QString filter = DialogFilter(*offered);
    QString fileName = dialogs_.save(caption, Filters(formats), filter);
    if (fileName.isEmpty())
        return std::nullopt;
    const BlockFormat* format = FormatOf(fileName, filter, formats);
    return std::pair{fileName, format};
}

void PlotFiles::SavePlotAs() {
    const std::vector<const BlockFormat*> pictures = FormatsOf(FormatKind::Picture);
    const auto chosen = AskToSave(QStringLiteral("Save plot as"), pictures, pictures.front());
    if (!chosen)
        return;
    const auto& [fileName, format] = *chosen;
    if (const auto error = WriteWholeFile(fileName, format->draw(Shown(*plot_), Scale(*plot_)),
                                          ExistingFile::Replace, u"the picture"))
        showMessage_(MessageKind::Error, *error);
}

void PlotFiles::ExportBlockAs() {
    // Samples holds zeros until then, which no file should pass off as a block.
    if (!fetched_.isValid()) {
        showMessage_(MessageKind::Error,
                     QStringLiteral("There is no block to export yet: Start takes one."));
        return;
    }
    const auto chosen = AskToSave(QStringLiteral("Export block as"), FormatsOf(FormatKind::Data),
                                  FindBlockFormat(kExportOffered));
    if (!chosen)
        return;
    const auto& [fileName, format] = *chosen;
    BlockRecord record{1, fetched_, QString::fromLatin1(kTriggerNames.at(std::size_t(TriggerMode))),
                       SendsLevel(TriggerMode) ? std::optional<int>(TriggerLevel) : std::nullopt,
                       Samples};
    // The average on show, where the format holds fractions; dat and wav keep the live block.
    if (plot_->average()) {
        record.average = *plot_->average();
        record.averaged = plot_->averaged();
    }
    if (const auto error = WriteWholeFile(fileName, format->write(record, {}),
                                          ExistingFile::Replace, u"the block"))
        showMessage_(MessageKind::Error, *error);
}

void PlotFiles::OpenBlock() {
    QStringList patterns;
    for (const BlockFormat* format : ReadableFormats())
        for (const std::string_view extension : format->extensions)
            patterns << QStringLiteral("*.") +
                            QString::fromLatin1(extension.data(), qsizetype(extension.size()));
    const QString fileName =
        dialogs_.open(QStringLiteral("Open block"),
                      QStringLiteral("Saved blocks (%1);;All files (*)").arg(patterns.join(u' ')));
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
